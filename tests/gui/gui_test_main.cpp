// The GUI suites run on Qt's offscreen platform unless QT_QPA_PLATFORM names another (xcb under
// Xvfb, to look at the real thing), with one QApplication for the whole program. Each test keeps
// the console's settings in a folder of its own, so that no test sees what another remembered and
// the user's own settings are never touched.

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace {

class FreshSettingsPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const& /*test*/) override {
        folder_ = std::make_unique<QTemporaryDir>();
        for (auto const format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, folder_->path());
        }
    }
    std::unique_ptr<QTemporaryDir> folder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsPerTest);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
