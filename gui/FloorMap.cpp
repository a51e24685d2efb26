#include <gui/FloorMap.h>

#include <algorithm>
#include <functional>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gui/ConsoleSettings.h>

namespace velmora::gui {

namespace {

enum Column { kName, kX, kY, kZ, kColumns };

// Compact, so that the map keeps its height.
QToolButton* makeToolButton(QString const& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The maps that exist now, to show one another's anchors.
std::vector<FloorMap*>& liveMaps() {
    static std::vector<FloorMap*> maps;
    return maps;
}

}  // namespace

FloorMap::FloorMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("floorMap"));
    view_ = new TopView(this);
    fit_button_ = makeToolButton(tr("Fit"), view_);
    fit_button_->setObjectName(QStringLiteral("mapFit"));
    fit_button_->setToolTip(tr("Show the anchors, the room and the trail"));
    follow_button_ = makeToolButton(tr("Follow"), view_);
    follow_button_->setObjectName(QStringLiteral("mapFollow"));
    follow_button_->setToolTip(tr("Keep the tracker in the middle at this scale"));
    anchors_button_ = makeToolButton(tr("Anchors..."), view_);
    anchors_button_->setToolTip(tr("Type the anchors' positions"));

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("mapAnchors"));
    table_->setHorizontalHeaderLabels({tr("Anchor"), tr("x mm"), tr("y mm"), tr("z mm")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* add_button = new QPushButton(tr("Add"), this);
    auto* remove_button = new QPushButton(tr("Remove"), this);
    table_box_ = new QWidget(this);
    auto* table_layout = new QVBoxLayout(table_box_);
    table_layout->setContentsMargins(0, 0, 0, 0);
    table_layout->addWidget(table_, 1);
    auto* table_buttons = new QHBoxLayout;
    table_buttons->addWidget(add_button);
    table_buttons->addWidget(remove_button);
    table_layout->addLayout(table_buttons);
    table_box_->setMinimumWidth(280);
    table_box_->hide();

    // The buttons sit in the map's top right corner, so that they take none of its height.
    buttons_ = new QWidget(view_);
    auto* bar = new QHBoxLayout(buttons_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    bar->addWidget(fit_button_);
    bar->addWidget(follow_button_);
    bar->addWidget(anchors_button_);
    buttons_->adjustSize();
    view_->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addWidget(table_box_);

    // A second click on the chosen framing keeps it chosen.
    connect(fit_button_, &QToolButton::clicked, this, [this] {
        view_->fit();
        showFraming(view_->framing());
    });
    connect(follow_button_, &QToolButton::clicked, this, [this] {
        view_->follow();
        showFraming(view_->framing());
    });
    connect(anchors_button_, &QToolButton::toggled, this, &FloorMap::showAnchorTable);
    connect(add_button, &QPushButton::clicked, this, &FloorMap::addAnchorRow);
    connect(remove_button, &QPushButton::clicked, this, &FloorMap::removeSelectedAnchors);
    connect(table_, &QTableWidget::itemChanged, this, &FloorMap::takeAnchorsFromTable);
    connect(view_, &TopView::framingChanged, this, &FloorMap::showFraming);
    showFraming(view_->framing());
    fillTable(liveMaps().empty() ? loadMapAnchors() : liveMaps().front()->view()->anchors());
    liveMaps().push_back(this);
}

FloorMap::~FloorMap() {
    auto& maps = liveMaps();
    maps.erase(std::remove(maps.begin(), maps.end(), this), maps.end());
}

void FloorMap::fillTable(std::vector<MapAnchor> const& anchors) {
    filling_ = true;
    table_->setRowCount(static_cast<int>(anchors.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        auto const& anchor = anchors[static_cast<std::size_t>(row)];
        QStringList const cells{anchor.name, QString::number(anchor.x_mm),
                                QString::number(anchor.y_mm), QString::number(anchor.z_mm)};
        for (int column = 0; column < kColumns; ++column) {
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    filling_ = false;
    view_->setAnchors(anchors);
}

bool FloorMap::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) {
        buttons_->move(view_->width() - buttons_->width() - 4, 2);
    }
    return QWidget::eventFilter(watched, event);
}

void FloorMap::showAnchorTable(bool shown) {
    anchors_button_->setChecked(shown);
    table_box_->setVisible(shown);
}

void FloorMap::showFraming(TopView::Framing framing) {
    fit_button_->setChecked(framing == TopView::Framing::Fit);
    follow_button_->setChecked(framing == TopView::Framing::Follow);
}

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
    QStringList const cells{tr("A%1").arg(row + 1), QStringLiteral("0"), QStringLiteral("0"),
                            QStringLiteral("0")};
    for (int column = 0; column < kColumns; ++column) {
        table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    filling_ = false;
    takeAnchorsFromTable();
    table_->editItem(table_->item(row, kName));
}

void FloorMap::removeSelectedAnchors() {
    QList<int> rows;
    for (auto const& range : table_->selectedRanges()) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row) {
            rows.append(row);
        }
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int const row : rows) {
        table_->removeRow(row);
    }
    takeAnchorsFromTable();
}

void FloorMap::takeAnchorsFromTable() {
    if (filling_) {
        return;
    }
    std::vector<MapAnchor> anchors;
    QSignalBlocker const quiet(table_);  // marking a cell is no edit
    for (int row = 0; row < table_->rowCount(); ++row) {
        MapAnchor anchor;
        bool row_ok = true;
        int* const coordinates[] = {&anchor.x_mm, &anchor.y_mm, &anchor.z_mm};
        for (int column = 0; column < kColumns; ++column) {
            auto* item = table_->item(row, column);
            if (item == nullptr) {
                row_ok = false;
                continue;
            }
            bool ok = true;
            if (column == kName) {
                anchor.name = item->text().trimmed();
            } else {
                *coordinates[column - kX] = item->text().trimmed().toInt(&ok);
            }
            item->setBackground(ok ? QBrush() : QBrush(QColor(0xf8, 0xd7, 0xda)));
            row_ok = row_ok && ok;
        }
        if (row_ok) {
            anchors.push_back(anchor);
        }
    }
    if (anchors == view_->anchors()) {
        return;
    }
    view_->setAnchors(anchors);
    saveMapAnchors(anchors);
    for (FloorMap* other : liveMaps()) {
        if (other != this) {
            other->fillTable(anchors);
        }
    }
}

}  // namespace velmora::gui
