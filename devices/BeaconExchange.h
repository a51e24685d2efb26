#pragma once

// Commands to a master beacon that reports positions all the time, its normal state. A report
// already on its way can come in front of an answer; so each exchange starts on an emptied input,
// what still comes in front of the answer is left out (the driver is built on a
// BeaconAnswerPort), a setting that was not acknowledged is sent again (settings are idempotent),
// and the answer to the information request is taken from the 0x01 byte that starts it. Used by
// uwbctl and the console alike.
//
// Failures: false or an empty text after the last try; the driver logs each failed try.
// Threads: as the driver: one user of the port at a time.

#include <functional>
#include <memory>
#include <string>

#include <portlink/ForwardingPort.h>
#include <portlink/ISerial.h>
#include <tandry/TandryMasterBeacon.h>

namespace velmora::devices {

// Tries of one exchange, the first included.
inline constexpr int kBeaconExchangeTries = 3;

// BeaconAnswerPort: the port a beacon driver is built on. During an exchange (see Exchange) a
// read skips what comes in front of the answer. At hundreds of reports per second the line is
// rarely quiet: whole position reports (a binary frame, "FM" and four bytes, or a text line,
// "FM<tab>...<LF>") come before the answer, and so does the rest of a report that was on the line
// while the input was emptied, or of an answer that came too late for an earlier try. So the read
// of an acknowledgement (four bytes) takes the first four bytes in a row that have its form
// (00, code, 00, CRC-8), and the byte reads of the information skip to a byte that can start an
// answer (00 or 01). An acknowledgement that never comes leaves the driver the last bytes read,
// for its message. Outside an exchange every call goes to the port unchanged, so the same driver
// reads its reports while listening.
class BeaconAnswerPort : public portlink::ForwardingPort {
public:
    template <typename Port>
    explicit BeaconAnswerPort(std::shared_ptr<Port> port) : ForwardingPort(std::move(port)) {}

    // Reports are skipped while an Exchange lives.
    class Exchange {
    public:
        explicit Exchange(BeaconAnswerPort& port) : port_(port) { port_.exchange_ = true; }
        ~Exchange() { port_.exchange_ = false; }
        Exchange(Exchange const&) = delete;
        Exchange& operator=(Exchange const&) = delete;

    private:
        BeaconAnswerPort& port_;
    };

    unsigned long read(unsigned char* buffer, unsigned long length) override;

private:
    // After an 'F': reads the rest of a report; false when the port fell silent.
    bool skipReport();
    // Reads up to the first four bytes with the form of an acknowledgement; fewer bytes (or other
    // ones) when the port fell silent or too much else came first.
    unsigned long readAcknowledgement(unsigned char* buffer);

    bool exchange_ = false;
};

// Asked before each try of an exchange: true ends the exchange there, as failed (a caller that is
// stopping need not wait for the tries of a silent device). None: every try is made.
using GiveUp = std::function<bool()>;

// Empties the input, then runs `setting` (one driver call that sends and reads the answer), up to
// kBeaconExchangeTries times until it returns true.
bool sendBeaconSetting(BeaconAnswerPort& port, std::function<bool()> const& setting,
                       GiveUp const& give_up = {});

// The beacon's information line: empties the input, sends the request, skips what comes before
// the 0x01 byte and reads the text after it up to the line end. Empty when no 0x01 byte or no
// line end came after all tries, or when the line holds control bytes (report bytes, not text).
std::string requestBeaconInformation(BeaconAnswerPort& port, TandryMasterBeacon const& beacon,
                                     GiveUp const& give_up = {});

// The information text in what was read after a 0x01 byte: the text after the last 0x01 in it
// (a report byte may have looked like the start), without a carriage return at its end; nothing
// when control bytes remain.
std::string informationText(std::string const& line);

}  // namespace velmora::devices
