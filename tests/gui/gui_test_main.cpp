// The GUI suites run on Qt's offscreen platform unless QT_QPA_PLATFORM names another (xcb under
// Xvfb, to look at the real thing), with one QApplication for the whole program.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
