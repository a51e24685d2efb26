#pragma once

// FloorMap: the tracker's map with what frames it: the top view, "Fit" and "Follow" buttons, and
// a small table of the anchors' positions in millimetres, typed by the user or filled in when an
// anchor's configuration is read. Rows whose coordinates are no whole numbers are left off the map
// (and marked) until they are mended. Every map of the program shows the same anchors (a tracker
// watched in one window, anchors read in another), and they are kept for the next run.
//
// Threads: GUI thread only.

#include <vector>

#include <QWidget>

#include <gui/TopView.h>

class QTableWidget;
class QToolButton;

namespace velmora::gui {

class Q_DECL_EXPORT FloorMap : public QWidget {
    Q_OBJECT

public:
    explicit FloorMap(QWidget* parent = nullptr);
    ~FloorMap() override;

    TopView* view() const { return view_; }
    QTableWidget* anchorTable() const { return table_; }

    // Adds a row, or updates the row of the anchor with the same name.
    void setAnchor(MapAnchor const& anchor);
    void addAnchorRow();
    void removeSelectedAnchors();
    void showAnchorTable(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeAnchorsFromTable();
    // Fills the table (and the view) with `anchors`, as another map or the settings have them.
    void fillTable(std::vector<MapAnchor> const& anchors);
    void showFraming(TopView::Framing framing);

    TopView* view_;
    QTableWidget* table_;
    QWidget* table_box_;
    QWidget* buttons_;
    QToolButton* fit_button_;
    QToolButton* follow_button_;
    QToolButton* anchors_button_;
    bool filling_ = false;
};

}  // namespace velmora::gui
