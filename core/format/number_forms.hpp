// Number forms used in log lines: signed decimal and upper-case hex.
#pragma once

#include <cstdint>
#include <string>

namespace drelvik {

// Signed decimal form: 5 -> "5", -1 -> "-1".
std::string decimal(std::int64_t value);

// Upper-case hex without prefix, at least two digits: 5 -> "05", 300 -> "12C".
// A negative value is a 32-bit field of the file and shows its 32-bit two's
// complement (-1 -> "FFFFFFFF").
std::string hex(std::int64_t value);

}  // namespace drelvik
