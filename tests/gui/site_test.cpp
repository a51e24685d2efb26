// The site file in the console: opened, its anchors in the editor and its zones on the map in the
// site's frame; saved back and opened again on the next run; an unsaved site asks for a path; a
// wrong file says where and changes nothing; and the filtered track and the tag's zone follow the
// simulated tracker.

#include <gtest/gtest.h>

#include <fstream>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gui/ConsoleSettings.h>
#include <gui/FloorMap.h>
#include <gui/RtlsPanel.h>
#include <gui/TopView.h>
#include <tracking/SiteFile.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

using gui::MapAnchor;
using gui::SimulatedDevice;

// The simulated tracker's room (0 to 10 m by 0 to 8 m), a quarter turn and moved on the site's
// plan: it covers x 17 to 25 m, y 4 to 14 m there. "hall" holds all of it, "yard" none.
constexpr char const* kSite = R"([[anchor]]
label = "0xa01"
x_mm = 0
y_mm = 0
z_mm = 2000

[[anchor]]
label = "0xa02"
x_mm = 10000.4
y_mm = 0
z_mm = 2000

[[anchor]]
label = "0xa03"
x_mm = 10000
y_mm = 8000
z_mm = 2000

[[anchor]]
label = "0xa04"
x_mm = 0
y_mm = 8000
z_mm = 2000

[frame]
yaw_deg = 90
x_mm = 25000
y_mm = 4000

[zones]
margin_mm = 100
dwell_s = 0.2

[[zone]]
name = "hall"
corners_mm = [[15000, 2000], [27000, 2000], [27000, 16000], [15000, 16000]]

[[zone]]
name = "yard"
corners_mm = [[30000, 0], [40000, 0], [40000, 10000]]
)";

class SiteTest : public WindowFixture {
protected:
    QString write(QString const& name, std::string const& text) {
        QString path = folder_.filePath(name);
        std::ofstream(path.toStdString()) << text;
        return path;
    }
    gui::FloorMap& map() { return *window_->rtlsPanel()->floorMap(); }
    gui::TopView& view() { return *map().view(); }
    QString cell(int row, int column) { return map().anchorTable()->item(row, column)->text(); }

    QTemporaryDir folder_;
};

// Accepts the next file dialog with `path`, and gives up on it after a few seconds.
void answerFileDialog(QString const& path) {
    auto* timer = new QTimer(qApp);
    auto const started = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, [timer, path, started] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
            timer->deleteLater();
        } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(5)) {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
            timer->deleteLater();
        }
    });
    timer->start(20);
}

TEST_F(SiteTest, OpeningASiteFillsTheEditorAndDrawsItsZonesInTheSiteFrame) {
    EXPECT_EQ(map().siteShown(), "Site: not saved");
    EXPECT_FALSE(map().filteredButton()->isChecked());
    QString const path = write("plant.toml", kSite);
    answerFileDialog(path);
    window_->findChild<QAction*>(QStringLiteral("openSiteAction"))->trigger();
    ASSERT_EQ(map().sitePath(), path) << map().siteError().toStdString();

    ASSERT_EQ(map().anchorTable()->rowCount(), 4);
    EXPECT_EQ(cell(1, 0), "0xa02");
    EXPECT_EQ(cell(1, 1), "10000");
    EXPECT_EQ(view().anchors()[2], (MapAnchor{"0xa03", 10000, 8000, 2000}));
    ASSERT_EQ(view().zones().size(), 2u);
    EXPECT_EQ(view().zones()[0].name, "hall");
    // The anchors stand where the site's frame puts them: the room turned a quarter and moved.
    QRectF const room = view().room();
    EXPECT_NEAR(room.left(), 17.0 - 0.5, 1e-6);
    EXPECT_NEAR(room.right(), 25.0 + 0.5, 1e-6);
    EXPECT_NEAR(room.top(), 4.0 - 0.5, 1e-6);
    EXPECT_NEAR(room.bottom(), 14.0 + 0.5, 1e-6);  // the map shows whole millimetres
    view().fit();
    EXPECT_TRUE(view().shownArea().contains(room));
    EXPECT_EQ(map().siteShown(), "Site: plant.toml");
    EXPECT_TRUE(map().filteredButton()->isChecked());
    EXPECT_TRUE(view().trackShown());
    EXPECT_EQ(gui::loadSitePath(), path);
}

TEST_F(SiteTest, SavingWritesTheSiteBackAndTheNextRunOpensIt) {
    QString const path = write("plant.toml", kSite);
    ASSERT_TRUE(map().openSite(path));
    map().setAnchor({QStringLiteral("A05"), 5000, 4000, 2500});
    EXPECT_EQ(map().siteShown(), "Site: plant.toml (modified)");
    QString const copy = folder_.filePath(QStringLiteral("copy.toml"));
    ASSERT_TRUE(map().saveSiteAs(copy)) << map().siteError().toStdString();
    EXPECT_EQ(map().siteShown(), "Site: copy.toml");

    std::ifstream in(copy.toStdString());
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const saved = tracking::parseSiteText(text, "copy.toml");
    ASSERT_TRUE(saved.site) << saved.error.text();
    ASSERT_EQ(saved.site->anchors.size(), 5u);
    // An anchor the editor did not move keeps the file's fraction of a millimetre.
    EXPECT_EQ(saved.site->anchors[1].position_mm.x, 10000.4);
    EXPECT_EQ(saved.site->anchors[4].label, 0xa05);
    EXPECT_EQ(saved.site->anchors[4].position_mm.z, 2500);
    ASSERT_EQ(saved.site->zones.size(), 2u);
    EXPECT_EQ(saved.site->zones[1].name, "yard");
    EXPECT_EQ(saved.site->zone_settings.dwell_s, 0.2);
    tracking::Vec3 const corner = saved.site->frame.toSite({0, 8000, 0});
    EXPECT_NEAR(corner.x, 17000, 1e-6);
    EXPECT_NEAR(corner.y, 4000, 1e-6);

    window_.reset();
    gui::MainWindow next(gui::makeConsolePort(), nullptr);
    auto* map = next.rtlsPanel()->floorMap();
    EXPECT_EQ(map->sitePath(), copy);
    EXPECT_EQ(map->anchorTable()->rowCount(), 5);
    EXPECT_EQ(map->view()->zones().size(), 2u);
}

TEST_F(SiteTest, AnUnsavedSiteKeepsItsAnchorsAndAsksForAPathOnSave) {
    map().setAnchor({QStringLiteral("A01"), 0, 0, 2000});
    map().setAnchor({QStringLiteral("north"), 100, 0, 2000});  // no label: marked, off the map
    EXPECT_EQ(view().anchors().size(), 1u);
    EXPECT_EQ(map().siteShown(), "Site: not saved");

    QString const path = folder_.filePath(QStringLiteral("new-site.toml"));
    answerFileDialog(path);
    ASSERT_TRUE(map().saveSite()) << map().siteError().toStdString();
    EXPECT_EQ(map().sitePath(), path);
    EXPECT_EQ(map().siteShown(), "Site: new-site.toml");
    std::ifstream in(path.toStdString());
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const saved = tracking::parseSiteText(text, "new-site.toml");
    ASSERT_TRUE(saved.site) << saved.error.text();
    ASSERT_EQ(saved.site->anchors.size(), 1u);
    EXPECT_EQ(saved.site->anchors[0].label_text, "0xa01");
}

TEST_F(SiteTest, AWrongFileSaysWhereAndLeavesTheSiteAsItWas) {
    QString const good = write("plant.toml", kSite);
    ASSERT_TRUE(map().openSite(good));
    std::vector<MapAnchor> const anchors = view().anchors();
    QString const bad = write("bad.toml",
                              "[[anchor]]\nlabel = \"0xa01\"\nx_mm = 0\ny_mm = 0\n"
                              "z_mm = 0\n\n[[zone]]\nname = \"a\"\n"
                              "corners_mm = [[0, 0], [1000, 0]]\n");
    EXPECT_FALSE(map().openSite(bad));
    EXPECT_EQ(map().siteError(),
              bad + ":9: zone[1].corners_mm: a zone needs at least three corners");
    EXPECT_TRUE(window_->findChild<QWidget*>(QStringLiteral("mapSiteError"))->isVisible());
    EXPECT_EQ(map().sitePath(), good);
    EXPECT_EQ(view().anchors(), anchors);
    EXPECT_EQ(view().zones().size(), 2u);
    EXPECT_EQ(map().anchorTable()->rowCount(), 4);

    EXPECT_FALSE(map().openSite(folder_.filePath(QStringLiteral("missing.toml"))));
    EXPECT_TRUE(map().siteError().contains("missing.toml: cannot read it"))
        << map().siteError().toStdString();
    EXPECT_EQ(map().sitePath(), good);
    // A device picked by mistake is refused, not read without end.
    EXPECT_FALSE(map().openSite(QStringLiteral("/dev/zero")));
    EXPECT_TRUE(map().siteError().contains("/dev/zero: cannot read it: not a regular file"))
        << map().siteError().toStdString();
    EXPECT_EQ(map().sitePath(), good);

    ASSERT_TRUE(map().openSite(good));
    EXPECT_TRUE(map().siteError().isEmpty());
}

TEST_F(SiteTest, TheFilteredTrackAndTheZoneFollowTheSimulatedTracker) {
    ASSERT_TRUE(map().openSite(write("plant.toml", kSite)));
    auto* panel = window_->rtlsPanel();
    EXPECT_EQ(panel->zoneShown(), "unknown");
    window_->startSimulation(SimulatedDevice::RtlsTracker);
    ASSERT_TRUE(openPath(connection().path()));
    panel->readConfiguration();
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult() == "Read configuration: done"; }));
    panel->setDeviceStream(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return panel->lastResult().endsWith(": done"); }));
    panel->startReading();
    // Inside "hall" for the dwell time: a few frames at 10 Hz; room for a busy machine.
    ASSERT_TRUE(waitUntil([&] { return panel->zoneShown() == "hall"; }, std::chrono::seconds(15)))
        << panel->zoneShown().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view().trackPointCount() >= 5; }, std::chrono::seconds(15)));
    // Raw and filtered both in the site's frame, inside the room there, close to each other.
    QPointF const raw = view().latestPosition();
    QPointF const filtered = view().latestTrackPoint();
    EXPECT_TRUE(view().room().contains(raw)) << raw.x() << " " << raw.y();
    EXPECT_TRUE(view().room().contains(filtered)) << filtered.x() << " " << filtered.y();
    EXPECT_LT(QLineF(raw, filtered).length(), 1.0);
    // A picture of the map in the site's frame: zones, anchors, trail and filtered track.
    window_->resize(1400, 1100);
    ASSERT_TRUE(
        waitUntil([&] { return view().trackPointCount() >= 30; }, std::chrono::seconds(15)));
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral(SCREENSHOT_DIR "/map_site_filtered.png")));

    map().filteredButton()->click();
    EXPECT_FALSE(view().trackShown());
    panel->stopReading();
    ASSERT_TRUE(waitUntil([&] { return !panel->reading(); }));
    EXPECT_EQ(panel->zoneShown(), "unknown");
}

TEST_F(SiteTest, WithoutASiteTheMapStaysInTheDevicesFrame) {
    auto* panel = window_->rtlsPanel();
    EXPECT_EQ(panel->zoneShown(), "no zones");
    view().addPosition(3000, 4000, 1000, true);
    EXPECT_EQ(view().latestPosition(), QPointF(3.0, 4.0));
}

}  // namespace
}  // namespace velmora::tests
