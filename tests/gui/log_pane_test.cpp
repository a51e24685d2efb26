// The log pane as a user reads it: it follows new lines while its end is in view, stays where the
// user scrolled to (through new lines and filter changes), and finds and saves what it shows.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gui/LogPane.h>
#include <logger/Logger.h>
#include <portlink/Serial.h>
#include <tests/support/TempDir.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

class LogPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        pane_.resize(700, 220);
        pane_.show();
        // Without the lines that earlier tests left in the relay's backlog.
        pane_.findChild<QPushButton*>("logClear")->click();
    }

    // Logs `count` lines "<tag> <n>", every third one a warning, and waits until the last shows.
    void logLines(std::string const& tag, int count) {
        for (int n = 0; n < count; ++n) {
            if (n % 3 == 0) {
                log_->warn("{} {}", tag, n);
            } else {
                log_->info("{} {}", tag, n);
            }
        }
        QString const last = QString::fromStdString(tag + " " + std::to_string(count - 1));
        ASSERT_TRUE(waitUntil([&] { return pane_.shownText().contains(last); }));
    }

    bool atEnd() {
        auto* bar = pane_.view()->verticalScrollBar();
        return bar->value() == bar->maximum();
    }

    QPushButton* jumpButton() { return pane_.findChild<QPushButton*>("logJumpToEnd"); }

    utility::logger::Logger log_{"LogPaneTest"};
    gui::LogPane pane_;
};

TEST_F(LogPaneTest, FollowsAtTheEndThroughResizesAndFilterChanges) {
    logLines("first", 120);
    EXPECT_TRUE(pane_.following());
    EXPECT_TRUE(atEnd());
    // Neither a smaller pane nor a filter change makes it stop following.
    pane_.resize(700, 140);
    pane_.setMinimumLevel(spdlog::level::warn);
    pane_.setMinimumLevel(spdlog::level::info);
    logLines("second", 60);
    EXPECT_TRUE(pane_.following());
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(jumpButton()->isVisible());
}

TEST_F(LogPaneTest, ScrolledUpStaysInPlaceUntilTheUserGoesBackToTheEnd) {
    logLines("first", 150);
    pane_.view()->verticalScrollBar()->setValue(40);  // the user scrolls up
    EXPECT_FALSE(pane_.following());
    EXPECT_TRUE(jumpButton()->isVisible());
    QString const in_view = pane_.firstLineInView();
    ASSERT_TRUE(in_view.contains("first ")) << in_view.toStdString();

    logLines("second", 60);
    EXPECT_EQ(pane_.firstLineInView(), in_view);
    EXPECT_FALSE(atEnd());

    // Fewer lines shown, then all again: the place is kept (the next line still shown, then the
    // same one).
    pane_.setMinimumLevel(spdlog::level::warn);
    EXPECT_TRUE(pane_.firstLineInView().contains("warning"))
        << pane_.firstLineInView().toStdString();
    pane_.setMinimumLevel(spdlog::level::info);
    EXPECT_FALSE(pane_.following());
    EXPECT_GE(pane_.view()->verticalScrollBar()->value(), 38);

    // Ctrl+End goes to the end, and new lines are followed again.
    pane_.view()->setFocus();
    QTest::keyClick(pane_.view(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(pane_.following());
    logLines("third", 30);
    EXPECT_TRUE(atEnd());

    pane_.view()->verticalScrollBar()->setValue(10);
    ASSERT_FALSE(pane_.following());
    jumpButton()->click();
    EXPECT_TRUE(pane_.following());
    EXPECT_TRUE(atEnd());
}

TEST_F(LogPaneTest, FindsAndSavesTheLinesShown) {
    logLines("saved", 40);
    EXPECT_TRUE(pane_.find("saved 17"));
    EXPECT_EQ(pane_.view()->textCursor().selectedText(), "saved 17");
    EXPECT_FALSE(pane_.find("never logged"));

    TempDir dir;
    std::string const path = dir.path() + "/console.log";
    ASSERT_TRUE(pane_.saveTo(QString::fromStdString(path)));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(QString::fromStdString(text.str()), pane_.shownText() + "\n");
    EXPECT_FALSE(pane_.saveTo(QString::fromStdString(dir.path() + "/missing/console.log")));
}

TEST_F(LogPaneTest, ALineThatComesAgainShowsOnceWithItsCount) {
    for (int n = 0; n < 5; ++n) {
        log_->warn("Read timeout");
    }
    log_->info("next line");
    ASSERT_TRUE(waitUntil([&] { return pane_.shownText().contains("next line"); }));
    QStringList const shown = pane_.shownText().split('\n');
    ASSERT_EQ(shown.size(), 3) << pane_.shownText().toStdString();
    EXPECT_TRUE(shown[0].endsWith("[LogPaneTest] Read timeout"));
    EXPECT_TRUE(shown[1].endsWith(" ... repeated 4 times"));
    EXPECT_TRUE(shown[2].endsWith("[LogPaneTest] next line"));

    // A run that nothing follows ends after a quiet second.
    log_->info("next line");
    log_->info("next line");
    EXPECT_TRUE(waitUntil([&] { return pane_.shownText().endsWith(" ... repeated 2 times"); }));
    // Shown the same after a filter change.
    QString const before = pane_.shownText();
    pane_.setMinimumLevel(spdlog::level::warn);
    pane_.setMinimumLevel(spdlog::level::info);
    EXPECT_EQ(pane_.shownText(), before);
}

// A port that was never opened says so when it goes; the console shows that at debug level only,
// while a close of a closed port at any other time stays a warning.
TEST_F(LogPaneTest, APortNeverOpenedGoesWithoutAWarning) {
    { portlink::Serial const never_opened("/dev/never-opened"); }
    portlink::Serial closed("/dev/closed-twice");
    closed.close();
    log_->info("after the ports");
    ASSERT_TRUE(waitUntil([&] { return pane_.shownText().contains("after the ports"); }));
    QString const gone = "[Serial(/dev/never-opened)] Cannot close port, because is not open!";
    QString const closed_again =
        "warning [Serial(/dev/closed-twice)] Cannot close port, because is not open!";
    EXPECT_FALSE(pane_.shownText().contains(gone)) << pane_.shownText().toStdString();
    EXPECT_TRUE(pane_.shownText().contains(closed_again)) << pane_.shownText().toStdString();
    pane_.setMinimumLevel(spdlog::level::debug);
    EXPECT_TRUE(pane_.shownText().contains("debug   " + gone)) << pane_.shownText().toStdString();
}

}  // namespace
}  // namespace velmora::tests
