/*
 * Joins the map view, its buttons and an editable anchor table, and keeps them in step with a
 * SiteDocument. A table edit is checked by takeAnchorsFromTable(), which passes the complete rows
 * to the view and the document; changes in the document return as signals and refill the table.
 * Two flags keep these directions from feeding each other: filling_ is set while code writes
 * cells, editing_ while this map hands its anchors to the document. Opening and saving go through
 * the document, and reportSite() shows the error text it returns.
 */
#include <gui/FloorMap.h>

#include <algorithm>
#include <functional>

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gui/SiteDocument.h>

namespace velmora::gui {

namespace {

// Column numbers of the table. The cell lists and the coordinate array below follow this order, so
// kX, kY and kZ must stay consecutive; kColumns is the count.
enum Column { kName, kX, kY, kZ, kColumns };

// Compact, so that the map keeps its height.
QToolButton* makeToolButton(QString const& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, for example in the anchor table.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString const kSiteFilter = QObject::tr("Site files (*.toml);;All files (*)");

}  // namespace

FloorMap::FloorMap(QWidget* parent) : QWidget(parent), document_(SiteDocument::shared()) {
    setObjectName(QStringLiteral("floorMap"));
    view_ = new TopView(this);
    fit_button_ = makeToolButton(tr("Fit"), view_);
    fit_button_->setObjectName(QStringLiteral("mapFit"));
    fit_button_->setToolTip(tr("Show the anchors, the room and the trail"));
    follow_button_ = makeToolButton(tr("Follow"), view_);
    follow_button_->setObjectName(QStringLiteral("mapFollow"));
    follow_button_->setToolTip(tr("Keep the tracker in the middle at this scale"));
    filtered_button_ = makeToolButton(tr("Filtered"), view_);
    filtered_button_->setObjectName(QStringLiteral("mapFiltered"));
    filtered_button_->setToolTip(tr("Show the filtered track beside the raw positions"));
    anchors_button_ = makeToolButton(tr("Anchors..."), view_);
    anchors_button_->setToolTip(tr("Type the anchors' positions; open and save the site file"));
    // Also creates table_, which the connections below and takeSite() use.
    table_box_ = buildTableBox();
    // The site's file and a refused file's error sit in the map's top left corner, so that they
    // take none of its height either.
    site_label_ = new QLabel(view_);
    site_label_->setObjectName(QStringLiteral("mapSite"));
    site_label_->setStyleSheet(QStringLiteral("color: #555555;"));
    site_error_ = new QLabel(view_);
    site_error_->setObjectName(QStringLiteral("mapSiteError"));
    site_error_->setStyleSheet(
        QStringLiteral("color: #b00020; background: rgba(255, 255, 255, 220); padding: 2px;"));
    site_error_->setWordWrap(true);
    site_error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    site_error_->hide();

    // The buttons sit in the map's top right corner, so that they take none of its height.
    buttons_ = new QWidget(view_);
    auto* bar = new QHBoxLayout(buttons_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    bar->addWidget(fit_button_);
    bar->addWidget(follow_button_);
    bar->addWidget(filtered_button_);
    bar->addWidget(anchors_button_);
    buttons_->adjustSize();
    // The buttons and the site lines lie over the view outside any layout, so eventFilter() has to
    // move them when the view is resized.
    view_->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addWidget(table_box_);

    // A second click on the chosen framing keeps it chosen.
    connect(fit_button_, &QToolButton::clicked, this, [this] {
        view_->fit();
        // The click has already flipped the button's check mark, so it is set again from the
        // framing really in force.
        showFraming(view_->framing());
    });
    connect(follow_button_, &QToolButton::clicked, this, [this] {
        view_->follow();
        showFraming(view_->framing());
    });
    // toggled() also fires when code changes the check mark, so the view follows takeSite() as
    // well as the user.
    connect(filtered_button_, &QToolButton::toggled, view_, &TopView::setTrackShown);
    connect(anchors_button_, &QToolButton::toggled, this, &FloorMap::showAnchorTable);
    connect(table_, &QTableWidget::itemChanged, this, &FloorMap::takeAnchorsFromTable);
    connect(view_, &TopView::framingChanged, this, &FloorMap::showFraming);
    // During this map's own edit the table is left alone: the document holds only the complete
    // rows, so a refill would delete a row the user is still typing.
    connect(document_.get(), &SiteDocument::anchorsChanged, this, [this] {
        if (!editing_) {
            fillTable(document_->anchors());
        }
    });
    connect(document_.get(), &SiteDocument::siteReplaced, this, &FloorMap::takeSite);
    connect(document_.get(), &SiteDocument::stateChanged, this, &FloorMap::showSiteState);
    // The signals report only later changes, so the present framing and site are taken over here
    // once.
    showFraming(view_->framing());
    takeSite();
    showSiteState();
}

QWidget* FloorMap::buildTableBox() {
    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("mapAnchors"));
    table_->setHorizontalHeaderLabels({tr("Anchor"), tr("x mm"), tr("y mm"), tr("z mm")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Must follow the general Stretch setting, which would otherwise override the mode of the name
    // column.
    table_->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* add_button = new QPushButton(tr("Add"), this);
    auto* remove_button = new QPushButton(tr("Remove"), this);
    auto* open_button = new QPushButton(tr("Open site..."), this);
    open_button->setObjectName(QStringLiteral("mapOpenSite"));
    auto* save_button = new QPushButton(tr("Save site"), this);
    save_button->setObjectName(QStringLiteral("mapSaveSite"));
    save_button->setToolTip(tr("Saves the anchors, the frame and the zones to the site file"));
    auto* box = new QWidget(this);
    // Adding the table and the buttons to this box's layouts makes them its children, so hiding
    // the box hides them all.
    auto* table_layout = new QVBoxLayout(box);
    table_layout->setContentsMargins(0, 0, 0, 0);
    table_layout->addWidget(table_, 1);
    auto* table_buttons = new QHBoxLayout;
    table_buttons->addWidget(add_button);
    table_buttons->addWidget(remove_button);
    table_layout->addLayout(table_buttons);
    auto* site_buttons = new QHBoxLayout;
    site_buttons->addWidget(open_button);
    site_buttons->addWidget(save_button);
    table_layout->addLayout(site_buttons);
    box->setMinimumWidth(280);
    // Hidden at first, to match the unchecked Anchors button.
    box->hide();
    connect(add_button, &QPushButton::clicked, this, &FloorMap::addAnchorRow);
    connect(remove_button, &QPushButton::clicked, this, &FloorMap::removeSelectedAnchors);
    connect(open_button, &QPushButton::clicked, this, &FloorMap::chooseSiteToOpen);
    connect(save_button, &QPushButton::clicked, this, &FloorMap::saveSite);
    return box;
}

FloorMap::~FloorMap() = default;

void FloorMap::takeSite() {
    tracking::Site const& site = document_->site();
    view_->setFrame(site.frame);
    view_->setZones(site.zones);
    fillTable(document_->anchors());
    // An opened site is what the filtered track is drawn in: on by default.
    filtered_button_->setChecked(!document_->path().isEmpty());
    // setChecked() emits toggled() only on a change, so the view is told directly in case the
    // button already had this state.
    view_->setTrackShown(filtered_button_->isChecked());
    // Sent last, so that listeners find the view and the table already showing the new site.
    emit siteChanged();
}

tracking::Site const& FloorMap::site() const {
    return document_->site();
}

QString FloorMap::sitePath() const {
    return document_->path();
}

QString FloorMap::siteShown() const {
    return site_label_->text();
}

QString FloorMap::siteError() const {
    return site_error_->text();
}

// For "sites/hall.toml" with unsaved changes the label reads "Site: hall.toml (modified)" and the
// tool tip holds the full path. The text changes the label's size, so the lines are placed again.
void FloorMap::showSiteState() {
    QString const path = document_->path();
    if (path.isEmpty()) {
        site_label_->setText(tr("Site: not saved"));
        site_label_->setToolTip(tr("Save site asks for a file"));
    } else {
        site_label_->setText(tr("Site: %1%2")
                                 .arg(QFileInfo(path).fileName(),
                                      document_->modified() ? tr(" (modified)") : QString()));
        site_label_->setToolTip(path);
    }
    placeSiteLines();
}

// An empty error means success: it hides an earlier message and gives true. Otherwise the message
// is shown and the result is false.
bool FloorMap::reportSite(QString const& error) {
    site_error_->setText(error);
    site_error_->setVisible(!error.isEmpty());
    placeSiteLines();
    return error.isEmpty();
}

void FloorMap::placeSiteLines() {
    int const left = 6;
    // Ends the label short of the buttons: with the buttons at x = 300 it may be 288 wide, leaving
    // 6 on either side. The floor of 40 covers a view so narrow that the difference turns small or
    // negative.
    site_label_->setMaximumWidth(std::max(40, buttons_->x() - 2 * left));
    site_label_->adjustSize();
    site_label_->move(left, 4);
    int const width = std::max(40, view_->width() - 2 * left);
    // The width is fixed first because the height of the wrapped text depends on it; the error
    // then goes below the label, which must already have its final size.
    site_error_->setFixedWidth(width);
    site_error_->setFixedHeight(site_error_->heightForWidth(width));
    site_error_->move(left, site_label_->y() + site_label_->height() + 2);
}

bool FloorMap::openSite(QString const& path) {
    return reportSite(document_->open(path));
}

bool FloorMap::saveSiteAs(QString const& path) {
    return reportSite(document_->saveAs(path));
}

// Without a path the user is asked for one, and false can then also mean that the dialog was
// cancelled.
bool FloorMap::saveSite() {
    if (document_->path().isEmpty()) {
        return chooseSiteToSave();
    }
    return saveSiteAs(document_->path());
}

void FloorMap::chooseSiteToOpen() {
    QString const path =
        QFileDialog::getOpenFileName(this, tr("Open a site file"), document_->path(), kSiteFilter);
    // A cancelled dialog returns an empty path; the site and any error shown stay as they are.
    if (!path.isEmpty()) {
        openSite(path);
    }
}

bool FloorMap::chooseSiteToSave() {
    QString const path = QFileDialog::getSaveFileName(
        this, tr("Save the site file"),
        document_->path().isEmpty() ? QStringLiteral("site.toml") : document_->path(), kSiteFilter);
    // Cancelling gives false without reaching saveSiteAs(), so the error line is not touched.
    return !path.isEmpty() && saveSiteAs(path);
}

void FloorMap::fillTable(std::vector<MapAnchor> const& anchors) {
    // Each setItem() below emits itemChanged; without the flag takeAnchorsFromTable() would read a
    // half-filled table and send it to the document.
    filling_ = true;
    table_->setRowCount(static_cast<int>(anchors.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        auto const& anchor = anchors[static_cast<std::size_t>(row)];
        QStringList const cells{anchor.name, QString::number(anchor.x_mm),
                                QString::number(anchor.y_mm), QString::number(anchor.z_mm)};
        for (int column = 0; column < kColumns; ++column) {
            // The table owns the new item and deletes the one it replaces, along with any red
            // marking.
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    filling_ = false;
    // The view is set directly, since the flag kept takeAnchorsFromTable() from doing it.
    view_->setAnchors(anchors);
}

bool FloorMap::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) {
        // A view 800 wide with buttons 200 wide puts them at x = 596. They move first because
        // placeSiteLines() measures from their position.
        buttons_->move(view_->width() - buttons_->width() - 4, 2);
        placeSiteLines();
    }
    // The event is only observed; passing it on lets the view handle its own resize.
    return QWidget::eventFilter(watched, event);
}

// Serves both the button and calls from code. When the button is the caller, setChecked() changes
// nothing and emits nothing, so the call does not repeat itself.
void FloorMap::showAnchorTable(bool shown) {
    anchors_button_->setChecked(shown);
    table_box_->setVisible(shown);
}

// With a framing other than these two, neither button is checked. Only clicked() is connected for
// them, so setting the marks here does not change the view's framing.
void FloorMap::showFraming(TopView::Framing framing) {
    fit_button_->setChecked(framing == TopView::Framing::Fit);
    follow_button_->setChecked(framing == TopView::Framing::Follow);
}

// Overwrites the first row whose trimmed name equals the anchor's, or appends a row when none
// does. The cells are written under filling_, so the table is read once with all four new values
// and not after each cell, when new and old coordinates would be mixed.
void FloorMap::setAnchor(MapAnchor const& anchor) {
    int row = 0;
    while (row < table_->rowCount() &&
           (table_->item(row, kName) == nullptr ||
            table_->item(row, kName)->text().trimmed() != anchor.name)) {
        ++row;
    }
    filling_ = true;
    if (row == table_->rowCount()) {
        table_->insertRow(row);
    }
    QStringList const cells{anchor.name, QString::number(anchor.x_mm), QString::number(anchor.y_mm),
                            QString::number(anchor.z_mm)};
    for (int column = 0; column < kColumns; ++column) {
        table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    filling_ = false;
    takeAnchorsFromTable();
}

void FloorMap::addAnchorRow() {
    filling_ = true;
    int const row = table_->rowCount();
    table_->insertRow(row);
    // The proposed name counts rows, not labels: with A2 and A3 left it is A3 again, and
    // takeAnchorsFromTable() marks the cell until it is renamed.
    QStringList const cells{tr("A%1").arg(row + 1), QStringLiteral("0"), QStringLiteral("0"),
                            QStringLiteral("0")};
    for (int column = 0; column < kColumns; ++column) {
        table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    filling_ = false;
    takeAnchorsFromTable();
    // The new row's name is the current cell, so that Tab goes on along this row.
    table_->setCurrentCell(row, kName);
    table_->editItem(table_->item(row, kName));
}

void FloorMap::removeSelectedAnchors() {
    QList<int> rows;
    for (auto const& range : table_->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row) {
            rows.append(row);
        }
    }
    // Rows go from the bottom up because a removal shifts those below it: removing row 1 first
    // would turn row 3 into row 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int const row : rows) {
        table_->removeRow(row);
    }
    // Removing a row emits no itemChanged, so the table is read again here.
    takeAnchorsFromTable();
}

// Reads the whole table, marks the cells that do not parse and passes on only the complete rows. A
// refused row stays in the table for the user to correct, but the map and the document do without
// it.
void FloorMap::takeAnchorsFromTable() {
    if (filling_) {
        return;
    }
    std::vector<MapAnchor> anchors;
    QSet<uint16_t> labels;
    QSignalBlocker const quiet(table_);  // marking a cell is no edit
    for (int row = 0; row < table_->rowCount(); ++row) {
        MapAnchor anchor;
        bool row_ok = true;
        // Indexed by column - kX, so kY (2) reaches element 1, y_mm. The texts must be whole
        // numbers: "-250" is taken, "1.5" and an empty cell are not.
        int* const coordinates[] = {&anchor.x_mm, &anchor.y_mm, &anchor.z_mm};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = table_->item(row, column);
            // A missing cell cannot be marked, but it still keeps its row out.
            if (item == nullptr) {
                row_ok = false;
                continue;
            }
            bool ok = true;
            if (column == kName) {
                // The site names an anchor by its label, once.
                anchor.name = item->text().trimmed();
                auto const label = SiteDocument::labelOf(anchor.name);
                // The first row with a label keeps it and later ones are marked. The label counts
                // as used even if that first row's coordinates turn out wrong.
                ok = label && !labels.contains(*label);
                if (ok) {
                    labels.insert(*label);
                }
            } else {
                *coordinates[column - kX] = item->text().trimmed().toInt(&ok);
            }
            item->setBackground(ok ? QBrush() : QBrush(QColor(0xf8, 0xd7, 0xda)));
            // The loop goes on after a bad cell, so that each wrong cell of the row is marked in
            // one pass.
            row_ok = row_ok && ok;
        }
        if (row_ok) {
            anchors.push_back(anchor);
        }
    }
    // Edits that leave the complete rows as they were, such as typing in a row still refused, stop
    // here and do not reach the document.
    if (anchors == view_->anchors()) {
        return;
    }
    view_->setAnchors(anchors);
    // Covers the anchorsChanged signal sent from within setAnchors(), whose handler would
    // otherwise refill the table.
    editing_ = true;
    document_->setAnchors(anchors);
    editing_ = false;
}

}  // namespace velmora::gui
