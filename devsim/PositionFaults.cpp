/*
 * Turns a true position into a faulty one by drawing all random values first and then deciding
 * from the settings which of them count, so a seed replays the same run.
 */
#include <devsim/PositionFaults.h>

#include <cmath>

namespace velmora::devsim {

PositionFaults::PositionFaults(uint32_t seed, FaultSettings settings)
    : settings_(settings), random_(seed) {}

FaultyPosition PositionFaults::apply(Point3 const& truth) {
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    FaultyPosition out;
    // Every draw happens on every frame, so that one setting does not shift the others' faults.
    double const drop_draw = percent(random_);
    double const jump_draw = percent(random_);
    Point3 const n{noise(random_), noise(random_), noise(random_)};
    Point3 const direction{noise(random_), noise(random_), noise(random_)};
    double const size = std::uniform_real_distribution<double>(settings_.jump_min_mm,
                                                               settings_.jump_max_mm)(random_);
    // Draws lie from 0 up to but not including 100, so 0 percent never drops a frame and 100
    // always does. A dropped frame still gets a position.
    out.dropped = drop_draw < settings_.dropout_percent;
    out.jumped = jump_draw < settings_.jump_percent;
    out.position = Point3{truth.x + settings_.noise_mm * n.x, truth.y + settings_.noise_mm * n.y,
                          truth.z + settings_.noise_mm * n.z};
    if (out.jumped) {
        double const length = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                        direction.z * direction.z);
        // Scales the direction to the drawn size: (3, 0, 4) has length 5, so size 1000 adds (600,
        // 0, 800). A zero direction adds nothing.
        double const scale = length > 0 ? size / length : 0;
        out.position.x += direction.x * scale;
        out.position.y += direction.y * scale;
        out.position.z += direction.z * scale;
    }
    return out;
}

}  // namespace velmora::devsim
