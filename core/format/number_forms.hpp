// Number forms used in log lines: signed decimal and upper-case hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace drelvik {

// Signed decimal form: 5 -> "5", -1 -> "-1".
std::string decimal(std::int64_t value);

// Upper-case hex without prefix, at least two digits: 5 -> "05", 300 -> "12C".
// A negative value is a 32-bit field of the file and shows its 32-bit two's
// complement (-1 -> "FFFFFFFF").
std::string hex(std::int64_t value);

// Upper-case hex without prefix, at least `minimumDigits` digits (0 counts as
// one): hexDigits(300, 8) -> "0000012C", hexDigits(0, 1) -> "0".
std::string hexDigits(std::uint64_t value, std::size_t minimumDigits);

}  // namespace drelvik
