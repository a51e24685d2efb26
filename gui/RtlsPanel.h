#pragma once

// RtlsPanel: an anchor or tracker of the RTLS: the sixteen settings of its configuration report,
// every setting operation (anchor-only and tracker-only ones enabled only for that kind of
// device), restart, the device's stream output on and off, and the tracker's live stream: a top
// view of the position with its trail on a map of the anchors (an anchor whose configuration is
// read joins the map), the anchors of the latest frame, frames per second and
// invalid frames. Beside the raw positions, the panel filters the track in the site's frame (the
// same SiteTrack as uwbd and uwbctl) for the map, and shows the tag's current zones of the site.
//
// Values are only what the device said: before a configuration has been read, and after a read
// failed or the port closed, the settings show "not read" and the editors are empty.
//
// The stream thread of the driver calls back with each frame; the callback only copies the frame
// into an inbox, and the panel takes the frames in batches, at most about 30 times a second, so a
// tracker at 100 Hz costs one repaint per batch, not per frame. Invalid frames are the lines that
// arrived and did not parse (the driver's stream counters); a read that brought nothing is a gap,
// shown as "no frame for N s" while it lasts, and logged where it starts and ends (FrameGap.h).
// Once frames stop (a gap, a lost device, reading stopped) the position, anchors, map, zone and
// rate grey out with "last frame N s ago" (ValueAge.h); they are emptied when the user closes the
// port and when a device is opened. The rate is 0 once no frame came for a second.
// While the stream runs, operations that read the port are disabled; switching the device's
// output off (a write only) stays possible.
// Threads: GUI thread; the driver is used on the worker (and its own stream thread) only.

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include <anchornet/RtlsDevice.h>
#include <anchornet/RtlsSettings.h>
#include <devices/RtlsSession.h>
#include <logger/Logger.h>
#include <tracking/SiteTrack.h>
#include <tracking/ZoneTracker.h>

#include <gui/BatchInbox.h>
#include <gui/DevicePanel.h>
#include <gui/FrameGap.h>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QTimer;

namespace velmora::gui {

class FloorMap;
class ValueAge;
class TopView;

// The cached configuration of the driver, copied on the worker after each operation.
struct RtlsConfig {
    RtlsDevice::device_type device_type = RtlsDevice::ANCHOR;
    std::string firmware_version;
    std::string serial_id;
    bool initiator_mode = false;
    uint16_t device_priority = 0;
    uint16_t device_label = 0;
    uint16_t network_id = 0;
    uint16_t update_time_ms = 0;
    bool aap_enabled = false;
    int32_t anchor_height_mm = 0;
    bool tracker_stream_enabled = false;
    RtlsDevice::tracker_msg_mode tracker_msg_mode = RtlsDevice::TRACKER_MSG_SHORT;
    bool led_enabled = false;
    int32_t position_x_mm = 0;
    int32_t position_y_mm = 0;
    int32_t position_z_mm = 0;
    // Every setting's value as shown in the settings form, indexed by device_params.
    std::array<anchornet::SettingValue, anchornet::kRtlsSettings.size()> values;

    static RtlsConfig of(RtlsDevice const& device);
};

class Q_DECL_EXPORT RtlsPanel : public DevicePanel {
    Q_OBJECT

public:
    RtlsPanel(WindowPort* window_port, QWidget* parent = nullptr);
    ~RtlsPanel() override;

    void stopReading() override;

    // Operations of the buttons, also for tests.
    void readConfiguration();
    void setDevice(RtlsDevice::device_type type, int priority);
    void setLabel(int label);
    void setNetworkId(int network_id);
    void setUpdateTimeMs(int milliseconds);
    void setAnchorPosition(int x, int y, int z);
    void setAnchorHeight(int height);
    void setAnchorInitiator(bool on);
    void setAutoAnchorPositioning(bool on);
    void setLed(bool on);
    void setTrackerMessageLong(bool long_messages);
    void setDeviceStream(bool on);
    void restartDevice();
    void startReading();

    bool reading() const override { return reading_; }
    void resumeReading() override;
    bool configurationKnown() const { return config_known_; }
    RtlsConfig const& configuration() const { return config_; }
    // The value column of the settings form, row by row.
    QString shownSetting(RtlsDevice::device_params param) const;
    long framesReceived() const { return frames_; }
    // Lines that arrived and did not parse, in this run of the stream.
    long invalidFrames() const;
    // "no frame for N s" while the stream has a gap, empty otherwise.
    QString gapShown() const;
    // The position as shown ("-" when none is).
    QString positionShown() const;
    // Whether the values shown from the stream are greyed as old, and "last frame N s ago" then.
    bool valuesStale() const;
    QString ageShown() const;
    void clearShownValues() override;
    // Frames per second as shown, with one decimal.
    QString rateShown() const;
    // The tag's zones as shown: their names, "none", "unknown" (no position yet, or lost) or
    // "no zones" (the site has none).
    QString zoneShown() const;
    TopView* topView() const { return view_; }
    FloorMap* floorMap() const { return map_; }
    QTableWidget* anchorTable() const { return anchors_; }

protected:
    void updateControls() override;
    void resizeEvent(QResizeEvent* event) override;
    void forgetReadValues() override;

private:
    struct Outcome {
        bool ok = false;
        RtlsConfig config;
        std::string error;
    };
    void runRtls(QString const& what, std::function<bool(RtlsDevice&)> operation);
    void showConfig(RtlsConfig const& config);
    // The editors take the values of a configuration that was read, or go empty.
    void fillEditors(RtlsConfig const& config);
    void clearEditors();
    void frameArrived();
    void takeFrames();
    void showLatest(RtlsDevice::tracker_msg_t const& frame);
    void refreshRates();
    // The site's frame and zones, anew (a site file was opened).
    void takeSite();
    void filterFrame(RtlsDevice::tracker_msg_t const& frame,
                     std::chrono::steady_clock::time_point at);
    // The track and the zones start anew: a new stream, a stop, a lost device.
    void forgetTrack();
    void showZones();
    QPushButton* makeButton(QString const& text);
    // The constructor's parts: the settings grid with its editors and buttons, the stream's
    // counters, map and anchor table, and the buttons' connections to the operations.
    QGroupBox* buildConfigurationBox();
    void createSettingEditors(QWidget* config_box);
    QGroupBox* buildStreamBox();
    void connectSettingButtons();
    // Shares the stream's height between the map and the anchor table, until the user moves the
    // line between them.
    void shareMapHeight();

    std::shared_ptr<RtlsDevice> device_;
    // Reads the stream on the panel's driver; the console restores nothing on its own.
    devices::DeviceMemory memory_;
    std::shared_ptr<devices::RtlsSession> reader_;
    // The log source of the stream thread's lines: the port's path when reading started.
    std::string stream_source_;
    RtlsConfig config_;
    bool config_known_ = false;
    bool reading_ = false;
    bool resume_after_read_ = false;  // start reading once the configuration is read
    bool stopping_ = false;
    long frames_ = 0;
    // The driver's counters belong to this run of the stream once its start has been confirmed.
    bool counting_ = false;
    // Frames from the stream thread, waiting for the GUI thread.
    struct Arrived {
        std::chrono::steady_clock::time_point at;
        RtlsDevice::tracker_msg_t frame;
    };
    BatchInbox<Arrived> inbox_;
    std::chrono::steady_clock::time_point last_take_;
    // Each batch taken: when, and how many frames (for the rate).
    std::deque<std::pair<std::chrono::steady_clock::time_point, long>> recent_batches_;
    // The last frame, or the start of reading before the first one.
    FrameGap gap_{"RtlsPanel"};
    tracking::SiteTrack track_;
    tracking::ZoneTracker zones_{{}};

    std::array<QLabel*, anchornet::kRtlsSettings.size()> values_{};
    QComboBox* type_box_;
    QSpinBox* priority_box_;
    QSpinBox* label_box_;
    QSpinBox* network_box_;
    QSpinBox* update_box_;
    QSpinBox* height_box_;
    QSpinBox* x_box_;
    QSpinBox* y_box_;
    QSpinBox* z_box_;
    QPushButton* read_config_button_;
    QPushButton* restart_button_;
    QPushButton* type_button_;
    QPushButton* priority_button_;
    QPushButton* label_button_;
    QPushButton* network_button_;
    QPushButton* update_button_;
    QPushButton* initiator_on_;
    QPushButton* initiator_off_;
    QPushButton* aap_on_;
    QPushButton* aap_off_;
    QPushButton* height_button_;
    QPushButton* stream_on_;
    QPushButton* stream_off_;
    QPushButton* msg_short_;
    QPushButton* msg_long_;
    QPushButton* led_on_;
    QPushButton* led_off_;
    QPushButton* position_button_;
    QPushButton* read_button_;
    QLabel* frames_label_;
    QLabel* fps_label_;
    QLabel* invalid_label_;
    QLabel* position_label_;
    QLabel* gap_label_;
    QLabel* zone_label_;
    QLabel* age_label_;
    ValueAge* age_;
    QString zone_text_;
    QLabel* stream_hint_;
    FloorMap* map_;
    TopView* view_;
    QTableWidget* anchors_;
    QSplitter* stream_split_;
    bool split_chosen_ = false;
    QTimer* rate_timer_;
    QTimer* take_timer_;
};

}  // namespace velmora::gui
