// The window on a small and a large screen, from a first start (fresh settings): it fits the
// screen, every control of each device panel can be reached without sideways scrolling, the
// buttons that start a session show without scrolling, and the map keeps a useful height.

#include <gtest/gtest.h>

#include <string>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gui/BeaconPanel.h>
#include <gui/RtlsPanel.h>
#include <gui/ScreenFit.h>
#include <gui/TopView.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

TEST(StartingWindowSize, KeepsWithinTheScreen) {
    struct Case {
        QSize remembered;
        QRect screen;
        QSize expected;
    };
    QSize const never_saved;
    for (auto const& [remembered, screen, expected] : {
             Case{never_saved, QRect(0, 0, 1920, 1080), gui::kDefaultWindowSize},
             Case{never_saved, QRect(0, 0, 1024, 700), QSize(1016, 668)},
             Case{QSize(1900, 1060), QRect(0, 0, 1024, 700), QSize(1016, 668)},
             Case{QSize(1900, 1060), QRect(1920, 0, 1280, 1024), QSize(1272, 992)},
             Case{QSize(900, 600), QRect(0, 0, 1920, 1080), QSize(900, 600)},
             Case{never_saved, QRect(), gui::kDefaultWindowSize},
         }) {
        EXPECT_EQ(gui::startingWindowSize(remembered, screen), expected)
            << remembered.width() << "x" << remembered.height() << " on " << screen.width() << "x"
            << screen.height();
    }
}

// "name (class)" of a widget, for failure messages.
std::string describe(QWidget const* widget) {
    QString text = widget->objectName();
    if (auto const* button = qobject_cast<QAbstractButton const*>(widget)) {
        text += QLatin1Char(' ') + button->text();
    }
    return (text + QStringLiteral(" (%1)").arg(widget->metaObject()->className())).toStdString();
}

bool isControl(QWidget const* widget) {
    return qobject_cast<QAbstractButton const*>(widget) != nullptr ||
           qobject_cast<QAbstractSpinBox const*>(widget) != nullptr ||
           qobject_cast<QComboBox const*>(widget) != nullptr;
}

// Whether `widget` lies in a column that scrolls up and down (checked against its viewport).
bool inScrollingColumn(QWidget const* widget) {
    for (QWidget const* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (qobject_cast<QScrollArea const*>(up) != nullptr) {
            return true;
        }
    }
    return false;
}

class FreshWindowOnScreen : public WindowFixture, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // What a first start on that screen gives.
        window_->fitToScreen(QRect(QPoint(0, 0), GetParam()));
        QCoreApplication::processEvents();
    }

    // Every control of `panel` is inside the window, and one in a scrolling column is inside its
    // viewport's width with no sideways scrolling.
    void expectReachable(QWidget* panel) {
        window_->panels()->setCurrentWidget(panel);
        QCoreApplication::processEvents();
        for (auto* scroll : panel->findChildren<QScrollArea*>()) {
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << describe(scroll);
            QWidget* viewport = scroll->viewport();
            for (auto* control : scroll->widget()->findChildren<QWidget*>()) {
                if (!isControl(control) || !control->isVisibleTo(window_.get())) {
                    continue;
                }
                QRect const at(control->mapTo(viewport, QPoint(0, 0)), control->size());
                EXPECT_GE(at.left(), 0) << describe(control);
                EXPECT_LE(at.right(), viewport->width() - 1) << describe(control);
                // As narrow as the panel lets it be, and no narrower.
                int const narrowest = control->minimumWidth() > 0
                                          ? control->minimumWidth()
                                          : control->minimumSizeHint().width();
                EXPECT_GE(control->width(), narrowest) << describe(control);
            }
        }
        for (auto* control : window_->findChildren<QWidget*>()) {
            if (!isControl(control) || !control->isVisible() || inScrollingColumn(control)) {
                continue;
            }
            QRect const at(control->mapTo(window_.get(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(window_->rect().contains(at)) << describe(control);
        }
    }
};

TEST_P(FreshWindowOnScreen, FitsWithEveryControlReachable) {
    QSize const screen = GetParam();
    EXPECT_LE(window_->width(), screen.width());
    EXPECT_LE(window_->height(), screen.height());
    expectReachable(window_->rtlsPanel());
    expectReachable(window_->beaconPanel());
}

TEST_P(FreshWindowOnScreen, SessionButtonsShowWithoutScrolling) {
    struct Case {
        QWidget* panel;
        char const* button;
    };
    for (auto const& [panel, name] : {Case{window_->rtlsPanel(), "rtlsReadConfig"},
                                      Case{window_->beaconPanel(), "beaconReadInformation"}}) {
        window_->panels()->setCurrentWidget(panel);
        QCoreApplication::processEvents();
        auto* button = panel->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QScrollArea* scroll = nullptr;
        for (QWidget* up = button->parentWidget(); up != nullptr && scroll == nullptr;
             up = up->parentWidget()) {
            scroll = qobject_cast<QScrollArea*>(up);
        }
        ASSERT_NE(scroll, nullptr) << name;
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        QRect const at(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(at))
            << name << " at " << at.y() << ".." << at.bottom() << " in a viewport "
            << scroll->viewport()->height() << " high";
    }
}

// The map is the tracker panel's main view: at least a third of the window's height.
TEST_P(FreshWindowOnScreen, MapTakesAThirdOfTheHeight) {
    window_->panels()->setCurrentWidget(window_->rtlsPanel());
    QCoreApplication::processEvents();
    EXPECT_GE(window_->rtlsPanel()->topView()->height() * 3, window_->height())
        << "map " << window_->rtlsPanel()->topView()->height() << " of " << window_->height();
}

INSTANTIATE_TEST_SUITE_P(Screens, FreshWindowOnScreen,
                         ::testing::Values(QSize(1024, 700), QSize(1920, 1080)),
                         [](auto const& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace velmora::tests
