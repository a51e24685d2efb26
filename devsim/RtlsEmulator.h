#pragma once

// RtlsEmulator: an anchor or a tracker of the UWB real-time location system on a pseudo-terminal.
//
// Commands: binary frames whose length follows from their code; a frame with a wrong CRC-8 or an
// unknown code (or value) gets no answer and is dropped, and a partial frame older than 100 ms is
// dropped before new input. Every accepted setting is applied and answered with 99 00 5C 0D 0A;
// 91 DF answers with the configuration report (sixteen lines and CONFIG:END, reflecting the
// current state); 99 99 acknowledges and restarts (pending output dropped, sequence back to 0,
// settings kept).
//
// Stream: a tracker whose stream mode is on sends one line per update time. Long mode:
//   seq,D<n>,<label>,<distance>,<quality>,0,0,...,<x>,<y>,<z>
// with one group per anchor in range (up to four), short mode: seq,<x>,<y>,<z>. The quality is a
// percentage (100 next to the anchor, 50 at the edge of its range); the last two values of a
// group are reserved and 0. A long line stays under 100 bytes, so that four groups at 100 Hz fit
// a 115200 baud line (11520 bytes/s). With fewer than
// three anchors in range the position is N/A,N/A,N/A. Distances and position are in millimetres.
// The tracker moves on a smooth path through a 10 m x 8 m room (Room below) and time on the path
// advances by one update time per line, so a seed gives the same lines on every run.
//
// Ground truth, when switched on (setGroundTruth): the tracker walks instead (WalkTrajectory:
// turns and stops, 0 to 2 m/s), its position gets the faults asked for (PositionFaults: noise,
// jumps of 0.3 to 3 m, drop-outs written as N/A), and the truth observer gets the true position of
// every line's sequence number. The lines keep the device's format.
//
// Failures: none reported; misbehaviours are switched on by the test that wants them.
//
// Threads: every public operation may be called from any thread while the emulator serves; the
// state it changes is guarded by a lock of its own.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <devsim/PositionFaults.h>
#include <devsim/PtyDevice.h>
#include <devsim/WalkTrajectory.h>

namespace velmora::devsim {

class RtlsEmulator : public PtyDevice {
public:
    enum class Role { Anchor, Tracker };

    // The device's settings, as its report shows them.
    struct Settings {
        Role role = Role::Anchor;
        std::string firmware_version = "1.0.2";
        std::string serial_id = "0001";
        bool initiator = false;
        uint16_t priority = 0;
        uint16_t label = 0;
        uint16_t network_id = 0x00FF;
        uint16_t update_time_ms = 100;
        bool auto_positioning = false;
        int32_t anchor_height_mm = 0;
        bool stream_enabled = false;
        bool long_messages = false;
        bool led = true;
        int32_t x_mm = 0;
        int32_t y_mm = 0;
        int32_t z_mm = 0;
    };

    struct Point {
        double x, y, z;  // millimetres
    };

    // The room the tracker moves in.
    struct Room {
        // Anchors D1 to D4, labels A01 to A04, at the corners, 2 m above the floor.
        std::array<Point, 4> anchors{Point{0, 0, 2000}, Point{10000, 0, 2000},
                                     Point{10000, 8000, 2000}, Point{0, 8000, 2000}};
        std::array<uint16_t, 4> labels{0xA01, 0xA02, 0xA03, 0xA04};
        // An ellipse around the room's centre at 1 m height, once round in 20 s.
        Point path_centre{5000, 4000, 1000};
        double path_radius_x = 3500;
        double path_radius_y = 2500;
        double path_period_s = 20;
        double range_mm = 15000;        // anchors farther away are out of range
        double distance_noise_mm = 15;  // standard deviation
        double position_noise_mm = 25;  // standard deviation
    };

    // A tracker line as sent (without its line end); id as in PtyDevice's write observer.
    struct SentLine {
        MessageId id;
        uint32_t sequence;
        std::string text;
    };

    // The true position of the line with `sequence`, `time_s` after the path's start.
    using TruthObserver =
        std::function<void(uint32_t sequence, double time_s, Point3 const& truth_mm)>;

    // Defaults by role: an anchor labelled A01 at D1's corner (initiator on), or a tracker
    // labelled B01 in long message mode; the stream is off, the update time 100 ms.
    explicit RtlsEmulator(Role role, uint32_t seed = 1);
    ~RtlsEmulator() override;

    Settings settings() const;
    void setSettings(Settings const& settings);
    Room room() const;
    void setRoom(Room const& room);

    // Walks the tracker with `faults` on its positions (seeded from the emulator's seed) and
    // reports every line's truth to `observer` (may be empty), on the serving thread. Call before
    // start().
    void setGroundTruth(FaultSettings const& faults, TruthObserver observer);

    // The tracker lines sent so far, oldest first (the latest 100000 are kept).
    std::vector<SentLine> sentTrackerLines() const;
    // Tracker lines lost because the port did not take the earlier ones (nobody read it).
    uint64_t lostTrackerLines() const;
    int restarts() const;
    int acceptedCommands() const;

    // --- misbehaviour, for tests ---------------------------------------------------------------
    void dropAcknowledgements(int count);     // the next `count` acknowledgements are not sent
    void corruptAcknowledgements(int count);  // ... are sent with a wrong last byte
    void setAnswerDelay(std::chrono::milliseconds delay);  // acknowledgements and reports
    void setCrLfLineEnds(bool on);                         // report and tracker lines
    void setNulInTrackerLines(bool on);  // "\0junk" before each tracker line's end
    void setSilent(bool on);             // no answers and no stream at all
    void sendGarbage(Bytes const& bytes);
    void sendOverlongLine(std::size_t length);  // `length` bytes of digits, then a line end

protected:
    void onInput(uint8_t const* data, std::size_t count) override;
    void onTick(SteadyClock::time_point now) override;

private:
    void handleFrame(Bytes const& frame);
    bool applyCommand(Bytes const& frame);  // false: the device ignores it
    void answer(Bytes bytes);
    std::string report() const;
    std::string trackerLine(uint32_t sequence);
    void restartWalk();
    void updateTicks();

    mutable std::mutex mutex_;
    Settings settings_;
    Room room_;
    std::mt19937 random_;
    uint32_t seed_;
    uint32_t sequence_ = 0;
    // Ground truth: the walk and its faults, present only when switched on.
    std::optional<FaultSettings> faults_settings_;
    std::unique_ptr<WalkTrajectory> walk_;
    std::unique_ptr<PositionFaults> faults_;
    TruthObserver truth_observer_;
    std::deque<SentLine> sent_;
    uint64_t lost_lines_ = 0;
    int restarts_ = 0;
    int accepted_ = 0;

    Bytes pending_input_;
    SteadyClock::time_point last_input_;

    int drop_acks_ = 0;
    int corrupt_acks_ = 0;
    std::chrono::milliseconds answer_delay_{0};
    bool crlf_ = false;
    bool nul_in_lines_ = false;
    bool silent_ = false;
};

}  // namespace velmora::devsim
