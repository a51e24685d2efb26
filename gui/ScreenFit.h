#pragma once

// ScreenFit: the size a console window starts with. The size it was left at (or the default on a
// first start) is kept within the screen's available area, less room for the window manager's
// frame, so that a small screen shows the whole window, its buttons and status line included.
//
// Failures: an empty area leaves the size as it is. Threads: any.

#include <QRect>
#include <QSize>

namespace velmora::gui {

// The window's size on a first start, on a screen with room for it.
inline constexpr QSize kDefaultWindowSize{1100, 860};
// Room left around the window for the title bar and borders, which are unknown before it shows.
inline constexpr QSize kWindowFrameAllowance{8, 32};

// `remembered` (invalid: never saved, so the default) bounded by `available` less the frame.
Q_DECL_EXPORT QSize startingWindowSize(QSize const& remembered, QRect const& available);

}  // namespace velmora::gui
