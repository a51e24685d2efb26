#pragma once

// Round grid steps for the live views: 1, 2 or 5 times a power of ten, so that a span is covered
// by a handful of grid lines.

#include <cmath>

namespace velmora::gui {

// The round step that divides `span` into at most about `lines` parts; `span` > 0.
inline double roundGridStep(double span, int lines = 6) {
    double const raw = span / lines;
    double const power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double const factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

}  // namespace velmora::gui
