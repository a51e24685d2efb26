#pragma once

// Numbers as every message writes them.
//
// No failures. Threads: any.

#include <cstdint>
#include <string>

namespace velmora::messages {

// An anchor's or device's label: "0x" and lower-case hexadecimal digits without leading zeros
// ("0xa01", "0x0"), in every format, as text in JSON.
std::string labelText(unsigned label);

// `value` with at most `decimals` decimals, trailing zeros and a bare point dropped, "-0" written
// as "0" ("2.893" for 2.8930001 with 4 decimals, "1" for 1.0). Empty for a value that is no
// number (NaN, infinite).
std::string decimalText(double value, int decimals);

// The same for JSON: "null" for a value that is no number.
std::string jsonDecimal(double value, int decimals);

}  // namespace velmora::messages
