#pragma once

// Commands to a master beacon that reports positions all the time, its normal state. A report
// already on its way can come in front of an answer; so each exchange starts on an emptied input,
// a setting that was not acknowledged is sent again (settings are idempotent), and the answer to
// the information request is taken from the 0x01 byte that starts it, with the report bytes in
// front of it left out. Used by uwbctl and the console alike.
//
// Failures: false or an empty text after the last try; the driver logs each failed try.
// Threads: as the driver: one user of the port at a time.

#include <functional>
#include <string>

#include <portlink/ISerial.h>
#include <tandry/TandryMasterBeacon.h>

namespace velmora {

// Tries of one exchange, the first included.
inline constexpr int kBeaconExchangeTries = 3;

// Empties the input, then runs `setting` (one driver call that sends and reads the answer), up to
// kBeaconExchangeTries times until it returns true.
bool sendBeaconSetting(portlink::ISerial& port, std::function<bool()> const& setting);

// The beacon's information line: empties the input, sends the request, skips what comes before
// the 0x01 byte and reads the text after it up to the line end. Empty when no 0x01 byte or no
// line end came after all tries, or when the line holds control bytes (report bytes, not text).
std::string requestBeaconInformation(portlink::ISerial& port, TandryMasterBeacon const& beacon);

// The information text in what was read after a 0x01 byte: the text after the last 0x01 in it
// (a report byte may have looked like the start), without a carriage return at its end; nothing
// when control bytes remain.
std::string informationText(std::string const& line);

}  // namespace velmora
