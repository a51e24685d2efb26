#pragma once

// How a window shows a tracker's latest frame: its position as text and its anchor groups in a
// table headed from the vocabulary that uwbd and uwbctl write. The local tracker panel and the
// window attached to uwbd show frames the same way.
//
// Threads: the GUI thread.

#include <QString>
#include <QStringList>

#include <anchornet/RtlsDevice.h>

class QTableWidget;

namespace velmora::gui {

// Number, label and the four values; the values are the device's own numbers, which the protocol
// gives no unit.
QStringList anchorHeadings();
// "(x, y, z) mm", or "not valid".
QString positionText(RtlsDevice::tracker_msg_t const& frame);
// One row per anchor group; a cell is written only when its text changed.
void showAnchors(QTableWidget& table, RtlsDevice::tracker_msg_t const& frame);

}  // namespace velmora::gui
