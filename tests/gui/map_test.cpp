// The tracker's map: anchors typed into its table or read from an anchor, the room around them,
// fit, follow, zoom and pan; and a picture of the map with anchors and a trail.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <devsim/RtlsEmulator.h>
#include <gui/FloorMap.h>
#include <gui/RtlsPanel.h>
#include <gui/SimulatedDevices.h>
#include <gui/TopView.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::MapAnchor;
using gui::TopView;

// Types one anchor into the map's table the way a user does: a new row, then each cell.
void typeAnchor(gui::FloorMap& map, QStringList const& cells) {
    map.addAnchorRow();
    int const row = map.anchorTable()->rowCount() - 1;
    for (int column = 0; column < cells.size(); ++column) {
        map.anchorTable()->item(row, column)->setText(cells[column]);
    }
}

bool drawnInside(TopView const& view, MapAnchor const& anchor) {
    return QRectF(view.rect()).contains(view.toWidget(anchor.x_mm / 1000.0, anchor.y_mm / 1000.0));
}

class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        map_.resize(640, 480);
        map_.show();
        ASSERT_TRUE(waitUntil([&] { return map_.view()->width() > 300; }));
    }
    TopView& view() { return *map_.view(); }

    gui::FloorMap map_;
};

TEST_F(MapTest, TypedAnchorsAreDrawnInsideTheRoomAfterFit) {
    typeAnchor(map_, {"A1", "0", "0", "2000"});
    typeAnchor(map_, {"A2", "12000", "0", "2000"});
    typeAnchor(map_, {"A3", "12000", "-8000", "2500"});
    ASSERT_EQ(view().anchors().size(), 3u);
    EXPECT_EQ(view().anchors()[2], (MapAnchor{"A3", 12000, -8000, 2500}));

    view().zoom(8.0, QPointF(10, 10));  // far from the anchors
    EXPECT_EQ(view().framing(), TopView::Framing::Fixed);
    EXPECT_FALSE(drawnInside(view(), view().anchors()[2]));

    auto* fit = map_.findChild<QAbstractButton*>(QStringLiteral("mapFit"));
    fit->click();
    EXPECT_EQ(view().framing(), TopView::Framing::Fit);
    fit->click();
    EXPECT_TRUE(fit->isChecked());
    QRectF const room = view().room();
    for (auto const& anchor : view().anchors()) {
        EXPECT_TRUE(drawnInside(view(), anchor)) << anchor.name.toStdString();
        EXPECT_TRUE(room.contains(anchor.x_mm / 1000.0, anchor.y_mm / 1000.0));
    }
    // The outline keeps a margin around the anchors and is itself in view.
    EXPECT_LT(room.left(), 0.0);
    EXPECT_GT(room.right(), 12.0);
    EXPECT_TRUE(view().shownArea().contains(room));
}

TEST_F(MapTest, ARowThatIsNoNumberStaysOffTheMapUntilMended) {
    typeAnchor(map_, {"A1", "1000", "1000", "0"});
    typeAnchor(map_, {"A2", "2 m", "0", "0"});
    ASSERT_EQ(view().anchors().size(), 1u);
    map_.anchorTable()->item(1, 1)->setText(QStringLiteral("2000"));
    ASSERT_EQ(view().anchors().size(), 2u);
    EXPECT_EQ(view().anchors()[1].x_mm, 2000);

    map_.anchorTable()->selectRow(0);
    map_.removeSelectedAnchors();
    ASSERT_EQ(view().anchors().size(), 1u);
    EXPECT_EQ(view().anchors()[0].name, QStringLiteral("A2"));
}

// Entering a new row from the keyboard: Add opens its name for typing, and Tab goes on along that
// row, never into another anchor's cells.
TEST_F(MapTest, TabAfterANewAnchorsNameMovesToItsOwnX) {
    typeAnchor(map_, {"A01", "1000", "1000", "0"});
    map_.showAnchorTable(true);
    QTableWidget* table = map_.anchorTable();
    map_.addAnchorRow();
    int const row = table->rowCount() - 1;
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    QWidget* editor = QApplication::focusWidget();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("A02"));
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(table->currentRow(), row);
    EXPECT_EQ(table->currentColumn(), 1);
    EXPECT_EQ(table->item(row, 0)->text(), QStringLiteral("A02"));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2500"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(table->item(row, 1)->text(), QStringLiteral("2500"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("1000")) << "the first anchor untouched";
}

TEST_F(MapTest, WheelZoomsAboutThePointerAndDragPans) {
    view().addPosition(3000, 4000, 1500, true);
    view().fit();
    QPointF const pointer = view().toWidget(1.0, 1.0);
    double const before = view().scale();
    QWheelEvent wheel(pointer, view().mapToGlobal(pointer.toPoint()), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view(), &wheel);
    EXPECT_GT(view().scale(), before);
    EXPECT_EQ(view().framing(), TopView::Framing::Fixed);
    QPointF const still = view().toWidget(1.0, 1.0);
    EXPECT_NEAR(still.x(), pointer.x(), 0.5);
    EXPECT_NEAR(still.y(), pointer.y(), 0.5);

    auto mouse = [&](QEvent::Type type, QPointF const& at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view().mapToGlobal(at.toPoint()), Qt::LeftButton, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view(), &event);
    };
    QPointF const from(200, 200);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(20, -10), Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(50, -30), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPointF(50, -30), Qt::NoButton);
    QPointF const moved = view().toWidget(1.0, 1.0);
    EXPECT_NEAR(moved.x() - still.x(), 50.0, 0.5);
    EXPECT_NEAR(moved.y() - still.y(), -30.0, 0.5);
}

// "Fit" holds still while the trail moves inside the view, so the map does not shift with every
// position; a position outside it, or Fit chosen again, frames everything anew.
TEST_F(MapTest, FitHoldsStillWhileTheTrailStaysInView) {
    view().setAnchors({{"A1", 0, 0, 0}, {"A2", 10000, 0, 0}, {"A3", 0, 8000, 0}});
    view().fit();
    double const scale = view().scale();
    QRectF const shown = view().shownArea();
    struct Step {
        int x_mm;
        int y_mm;
        bool holds;
    };
    for (auto const& [x_mm, y_mm, holds] : {Step{2000, 2000, true}, Step{8000, 6000, true},
                                            Step{5000, 4000, true}, Step{60000, 4000, false}}) {
        view().addPosition(x_mm, y_mm, 0, true);
        EXPECT_EQ(view().scale() == scale && view().shownArea() == shown, holds)
            << x_mm << ", " << y_mm;
        EXPECT_TRUE(view().shownArea().contains(view().latestPosition())) << x_mm << ", " << y_mm;
    }
    double const wide = view().scale();
    view().clear();
    view().fit();
    EXPECT_GT(view().scale(), wide);
    EXPECT_DOUBLE_EQ(view().scale(), scale);
}

TEST_F(MapTest, FollowKeepsTheLatestPositionInTheMiddleAtTheChosenScale) {
    view().addPosition(0, 0, true);
    view().fit();
    view().zoom(2.0, QPointF(100, 100));
    double const scale = view().scale();
    map_.findChild<QAbstractButton*>(QStringLiteral("mapFollow"))->click();
    EXPECT_EQ(view().framing(), TopView::Framing::Follow);
    view().addPosition(25000, -7000, 1200, true);
    EXPECT_DOUBLE_EQ(view().scale(), scale);
    QPointF const centre = view().shownArea().center();
    EXPECT_NEAR(centre.x(), 25.0, 1e-6);
    EXPECT_NEAR(centre.y(), -7.0, 1e-6);
}

class MapWindowTest : public WindowFixture {};

// An anchor's position comes with its configuration; a tracker then streams over the same map.
TEST_F(MapWindowTest, AnAnchorsReadConfigurationPutsItOnTheMap) {
    window_->startSimulation(gui::SimulatedDevice::RtlsAnchor);
    ASSERT_TRUE(openPath(connection().path()));
    auto* panel = window_->rtlsPanel();
    panel->readConfiguration();
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
    auto const& config = panel->configuration();
    ASSERT_EQ(panel->topView()->anchors().size(), 1u);
    EXPECT_EQ(panel->topView()->anchors()[0],
              (MapAnchor{QStringLiteral("0x%1").arg(config.device_label, 0, 16),
                         config.position_x_mm, config.position_y_mm, config.position_z_mm}));

    // Read again: the same anchor is updated, not added twice.
    panel->readConfiguration();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
    EXPECT_EQ(panel->topView()->anchors().size(), 1u);
}

TEST_F(MapWindowTest, PictureOfTheMapWithAnchorsAndATrail) {
    window_->startSimulation(gui::SimulatedDevice::RtlsTracker);
    ASSERT_TRUE(openPath(connection().path()));
    auto* panel = window_->rtlsPanel();
    // The simulated anchors, where the emulator has them, typed in as a user would.
    auto* map = panel->floorMap();
    auto const room = window_->simulatedDevices()->rtls(gui::SimulatedDevice::RtlsTracker)->room();
    for (std::size_t i = 0; i < room.anchors.size(); ++i) {
        typeAnchor(*map, {QString::number(room.labels[i], 16).toUpper(),
                          QString::number(room.anchors[i].x), QString::number(room.anchors[i].y),
                          QString::number(room.anchors[i].z)});
    }
    map->showAnchorTable(true);
    window_->resize(1400, 1100);  // room for the map beside the settings
    panel->readConfiguration();
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
    panel->setDeviceStream(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult().endsWith(": done"); }));
    panel->startReading();
    // Three seconds of trail at 10 Hz; room for a busy machine.
    ASSERT_TRUE(waitUntil([&] { return panel->framesReceived() >= 30; }, std::chrono::seconds(15)));
    EXPECT_EQ(panel->topView()->anchors().size(), 4u);
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/map_anchors_trail.png")));
    panel->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !panel->reading(); }));
}

}  // namespace
}  // namespace velmora::tests
