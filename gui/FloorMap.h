#pragma once

// FloorMap: the tracker's map with what frames it: the top view, "Fit", "Follow" and "Filtered"
// (the filtered track shown or not) buttons, the site file's name (and a refused file's error) in
// its corner, and the anchors' editor: a small table of the anchors' positions in millimetres,
// typed by the user or filled in when an anchor's configuration is read, with Open and Save of the
// site file. Rows whose coordinates are no whole numbers, or whose name is no label (1 to 4
// hexadecimal digits) or repeats one, are left off the map (and marked) until they are mended.
//
// The editor works on the program's site (SiteDocument): every map shows the same anchors (a
// tracker watched in one window, anchors read in another), the site's zones, and draws in the
// site's frame. Opening a site file turns the filtered track on; a wrong file leaves the site as it
// was and its "file:line: key: message" shows on the map until the next open or save.
//
// Threads: GUI thread only.

#include <memory>
#include <vector>

#include <QWidget>

#include <tracking/SiteFile.h>

#include <gui/TopView.h>

class QLabel;
class QTableWidget;
class QToolButton;

namespace velmora::gui {

class SiteDocument;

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

    // The site file: true when it was opened or saved; else the error shows under the map.
    bool openSite(QString const& path);
    bool saveSiteAs(QString const& path);
    // Saves to the site's file, asking for one when the site has none yet.
    bool saveSite();
    // Ask for a file with a dialog.
    void chooseSiteToOpen();
    bool chooseSiteToSave();

    tracking::Site const& site() const;
    QString sitePath() const;
    // The site line under the map, and the last error ("" when the last action went well).
    QString siteShown() const;
    QString siteError() const;
    QToolButton* filteredButton() const { return filtered_button_; }

signals:
    // A site file was opened: frame and zones may be new.
    void siteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeAnchorsFromTable();
    // Fills the table (and the view) with `anchors`, as another map or the settings have them.
    void fillTable(std::vector<MapAnchor> const& anchors);
    void showFraming(TopView::Framing framing);
    void showSiteState();
    void takeSite();
    bool reportSite(QString const& error);
    void placeSiteLines();
    QWidget* buildTableBox();

    std::shared_ptr<SiteDocument> document_;
    TopView* view_;
    QLabel* site_label_;
    QLabel* site_error_;
    QToolButton* filtered_button_;
    QTableWidget* table_;
    QWidget* table_box_;
    QWidget* buttons_;
    QToolButton* fit_button_;
    QToolButton* follow_button_;
    QToolButton* anchors_button_;
    bool filling_ = false;
    bool editing_ = false;  // this map is giving the site its anchors
};

}  // namespace velmora::gui
