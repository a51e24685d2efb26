/*
 * Takes the remembered size or the default and caps each dimension separately: on a 1024x768 area,
 * 1100x860 becomes 1016x736.
 */
#include <gui/ScreenFit.h>

namespace velmora::gui {

QSize startingWindowSize(QSize const& remembered, QRect const& available) {
    QSize const wanted =
        remembered.isValid() && !remembered.isEmpty() ? remembered : kDefaultWindowSize;
    if (available.isEmpty()) {
        return wanted;
    }
    return wanted.boundedTo(available.size() - kWindowFrameAllowance);
}

}  // namespace velmora::gui
