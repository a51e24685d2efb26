/*
 * Turns a tracker frame into display text and fills a table with its anchor groups. The cells in
 * showAnchors() follow the column order of anchorHeadings(), number, label, then values, so a
 * change to one needs the same change in the other.
 */
#include <gui/TrackerFrameView.h>

#include <QCoreApplication>
#include <QTableWidget>

#include <messages/NumberText.h>
#include <messages/Vocabulary.h>

namespace velmora::gui {

namespace {

QString heading(messages::Field const& field) {
    // Built from pointer and length, so the heading need not end in a null character.
    return QString::fromUtf8(field.heading.data(), static_cast<int>(field.heading.size()));
}

}  // namespace

QStringList anchorHeadings() {
    namespace field = messages::tracker_frame;
    QStringList heads{heading(field::kAnchorNumber), heading(field::kAnchorLabel)};
    for (auto const& value : field::kAnchorValues) {
        heads << heading(value);
    }
    return heads;
}

QString positionText(RtlsDevice::tracker_msg_t const& frame) {
    auto const& p = frame.position;
    // The coordinates are read as a position only when the frame marks them valid.
    return frame.position_valid ? QCoreApplication::translate("TrackerFrameView", "(%1, %2, %3) mm")
                                      .arg(p[0])
                                      .arg(p[1])
                                      .arg(p[2])
                                : QCoreApplication::translate("TrackerFrameView", "not valid");
}

void showAnchors(QTableWidget& table, RtlsDevice::tracker_msg_t const& frame) {
    // Fits the table to this frame: surplus rows from a longer one disappear, and rows that remain
    // keep their items for reuse.
    table.setRowCount(static_cast<int>(frame.anchors.size()));
    int row = 0;
    for (auto const& anchor : frame.anchors) {
        QStringList const cells{QString::number(anchor.number),
                                QString::fromStdString(messages::labelText(anchor.label)),
                                QString::number(anchor.value_1),
                                QString::number(anchor.value_2),
                                QString::number(anchor.value_3),
                                QString::number(anchor.value_4)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = table.item(row, column);
            // A newly added row has no items yet. setItem() hands the new one to the table, which
            // owns and deletes it.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                table.setItem(row, column, item);
            }
            if (item->text() != cells[column]) {
                item->setText(cells[column]);
            }
        }
        ++row;
    }
}

}  // namespace velmora::gui
