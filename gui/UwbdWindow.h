#pragma once

// UwbdWindow: one device that uwbd holds, shown in a window of its own as the console shows a
// device on its own port: for a tracker the map with its trail, the position, the anchors of the
// latest frame and the rate; for a beacon the distance and angle and their polar view; and the
// device's settings, each sent to uwbd as an operation (docs/control.md), with uwbd's answer (its
// text and the values it read back, or its error) in the result line.
//
// The state line tells what uwbd says of the device (online, lost, offline) and that uwbd went
// away (the connection closed). Once frames stop (a gap, the device or uwbd lost) the rate drops
// to zero and the values grey with their age (ValueAge), and while the device is not online the
// settings are disabled, as on a lost port.
//
// Threads: GUI thread; the attachment does the socket work on threads of its own.

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <anchornet/RtlsDevice.h>
#include <nlohmann/json.hpp>

#include <gui/UwbdAttachment.h>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace velmora::gui {

class FloorMap;
class OptionalSpinBox;
class PolarView;
class ValueAge;

class Q_DECL_EXPORT UwbdWindow : public QWidget {
    Q_OBJECT

public:
    // The device as uwbd listed it; its kind ("rtls" or "beacon") chooses what the window shows.
    UwbdWindow(QString const& socket, UwbdDevice const& device, QWidget* parent = nullptr);
    ~UwbdWindow() override;

    UwbdWindow(UwbdWindow const&) = delete;
    UwbdWindow& operator=(UwbdWindow const&) = delete;

    // The settings' operations, also for tests.
    void runOperation(QString const& operation, nlohmann::ordered_json args);
    void readConfiguration();
    void setUpdateTimeMs(int milliseconds);
    void setSpan(int span);
    void setEmaWindow(int window);

    UwbdAttachment* attachment() const { return attachment_; }
    bool isTracker() const { return tracker_; }
    // As shown: the state line, the result line, the values read or read back.
    QString stateShown() const;
    QString resultShown() const;
    QString valuesShown() const;
    long positionsReceived() const { return positions_; }
    QString positionShown() const;
    QString rateShown() const;
    // Whether the values shown are greyed as old, and their age as shown.
    bool valuesStale() const;
    QString ageShown() const;
    QString distanceShown() const;
    QString angleShown() const;
    FloorMap* floorMap() const { return map_; }
    QTableWidget* anchorTable() const { return anchors_; }
    PolarView* polarView() const { return polar_; }

private:
    // The last values read or read back, under the button that reads them.
    QWidget* buildValuesBox();
    QWidget* buildTrackerSettings();
    QWidget* buildTrackerView();
    QWidget* buildBeaconSettings();
    QWidget* buildBeaconView();
    // A button of an operation, enabled while the device is online and no operation waits, and
    // the fields in `needs` hold a value.
    QPushButton* operationButton(QString const& text, QWidget* parent,
                                 std::vector<OptionalSpinBox*> needs = {});
    void showState();
    void showFrame(RtlsDevice::tracker_msg_t const& frame);
    // The latest frame's numbers and anchors, once per batch of frames.
    void showLatest();
    void showPoint(float distance, float angle);
    void showAnswer(UwbdAnswer const& answer);
    void showOperationSeen(UwbdAnswer const& answer);
    void tookFrame(std::chrono::steady_clock::time_point now);
    // The rate, and whether the values shown are still current.
    void refreshRate();
    void updateControls();

    UwbdAttachment* attachment_;
    bool tracker_;
    long positions_ = 0;
    std::deque<std::chrono::steady_clock::time_point> recent_;
    std::chrono::steady_clock::duration last_interval_{};

    QLabel* state_;
    QLabel* result_;
    QPlainTextEdit* values_;
    QLabel* position_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* distance_ = nullptr;
    QLabel* angle_ = nullptr;
    OptionalSpinBox* update_box_ = nullptr;
    OptionalSpinBox* span_box_ = nullptr;
    OptionalSpinBox* ema_box_ = nullptr;
    FloorMap* map_ = nullptr;
    QTableWidget* anchors_ = nullptr;
    PolarView* polar_ = nullptr;
    QLabel* age_label_ = nullptr;
    ValueAge* age_ = nullptr;
    QTimer* rate_timer_;
    QTimer* latest_timer_;
    // The latest frame, not shown yet.
    std::optional<RtlsDevice::tracker_msg_t> latest_;
    struct OperationButton {
        QPushButton* button;
        std::vector<OptionalSpinBox*> needs;
    };
    std::vector<OperationButton> buttons_;
    // Operations this window sent that watchers have not been told of yet.
    QStringList own_operations_;
};

}  // namespace velmora::gui
