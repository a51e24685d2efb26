#pragma once

// A MainWindow on a real Serial, and waiting on conditions while the Qt
// event loop runs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QTest>

#include <gui/ConnectionPanel.h>
#include <gui/LogPane.h>
#include <gui/MainWindow.h>
#include <gui/WindowPort.h>
#include <portlink/Serial.h>

namespace velmora::tests {

// Runs the event loop until `condition` holds, at most `limit`.
inline bool waitUntil(std::function<bool()> const& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = std::make_shared<portlink::Serial>("");
        port_->setBaudrate(115200);
        // Long enough that a simulated device held up on a busy machine still answers in time.
        port_->setTimeout(std::chrono::milliseconds(500));
        window_ = std::make_unique<gui::MainWindow>(port_, nullptr);
        window_->show();
    }
    void TearDown() override { window_.reset(); }

    gui::ConnectionPanel& connection() { return *window_->connectionPanel(); }

    // Opens `path` from the window and waits for the outcome; true when the port is open.
    bool openPath(QString const& path) {
        connection().setPath(path);
        window_->openPort();
        waitUntil([&] {
            return window_->windowPort()->isOpen() || !connection().failureText().isEmpty();
        });
        return window_->windowPort()->isOpen();
    }

    // The worker has run everything submitted and its results have been delivered.
    bool settle() {
        return waitUntil([&] { return window_->windowPort()->pending() == 0; }) &&
               (QCoreApplication::processEvents(), true);
    }

    std::shared_ptr<portlink::ISerial> port_;
    std::unique_ptr<gui::MainWindow> window_;
};

}  // namespace velmora::tests
