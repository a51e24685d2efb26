#pragma once

// DeviceSession: what a program does with one device while its port is open, one implementation
// per kind (RtlsSession, BeaconSession): configure it, read its positions, stop. A new session is
// made after every (re)open; what must outlive a reconnect is kept in a DeviceMemory.
//
// On exit a session restores only what it switched on itself: a tracker stream that was off when
// the device was first found is switched off again when reading stops for good.
//
// Failures: configure() returns what went wrong as a sentence for the log (empty: done); the other
// operations report nothing: a device that goes away is noticed on its port.
//
// Threads: configure, startReading and stopReading run on the owner's thread; positions reach
// the frame handler on a reading thread (the driver's stream thread or the session's). counters()
// may be asked from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <devices/StreamCounters.h>

namespace velmora::devices {

// What a session applies to its device when it configures it; unset: left as the device has it.
struct SessionSettings {
    unsigned baud = 115200;             // for messages only: the port's rate
    std::optional<unsigned> update_ms;  // RTLS: the update time, a multiple of 100 ms
    std::optional<bool> long_messages;  // RTLS tracker: long or short stream lines
    std::optional<bool> binary_output;  // beacon: binary frames or text lines
    int ack_delay_ms = 0;               // RTLS: pause after each acknowledged command
};

// What a program keeps about a device across its sessions.
struct DeviceMemory {
    // Whether the tracker stream was on when the device was first found; only a stream that was
    // off then is switched off on exit.
    std::optional<bool> found_streaming;
};

class DeviceSession {
public:
    virtual ~DeviceSession() = default;

    // Reads what the device is and applies the settings. `stopping` is asked between exchanges:
    // once it is true, configure gives up at the next point that leaves the device as it was
    // found, so that a silent device does not hold up a stop with the tries of each exchange.
    virtual std::string configure(std::function<bool()> const& stopping) = 0;
    // A few words on the device for the log: "tracker 0xb01, firmware 1.0.2".
    virtual std::string describe() const = 0;
    virtual bool startReading() = 0;
    // `for_good`: the program stops with the device (or drops it), so what the session switched
    // on is switched off; otherwise (the device went away) nothing is sent.
    virtual void stopReading(bool for_good) = 0;
    // Called between the owner's looks at the port, for a session without a reading thread (an
    // anchor): a read that finds out whether the device is still there. Returns within the
    // port's read time-out.
    virtual void watch() {}
    // Stops reading for an exchange of the program's own on the port (a device operation);
    // resumeAfterExchange() reads again as before (false: the device did not take up its stream
    // again). An exchange that went through leaves the device as it found it; one that failed
    // (`failed`) may have left a tracker's stream off. The counts start afresh.
    virtual void pauseForExchange() { stopReading(false); }
    // The device sends positions on its own (a tracker): an exchange must quiet it first.
    virtual bool deviceStreams() const { return false; }
    virtual bool resumeAfterExchange(bool /*failed*/) { return startReading(); }
    // The stream's counts since startReading.
    virtual StreamCounters counters() const = 0;
};

}  // namespace velmora::devices
