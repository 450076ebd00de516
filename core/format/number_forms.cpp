// Number forms used in log lines.
#include "core/format/number_forms.hpp"

namespace drelvik {

// Builds the number texts for log lines; hex settles the sign, then leaves the digits to
// hexDigits.
std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string hex(std::int64_t value) {
  return hexDigits(
      value < 0 ? static_cast<std::uint32_t>(value) : static_cast<std::uint64_t>(value), 2);
}

std::string hexDigits(std::uint64_t value, std::size_t minimumDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string reversed;
  // Testing at the end gives zero its one digit; 300 gathers "C21", which is returned backwards.
  do {
    reversed.push_back(kDigits[value & 0xFU]);
    value >>= 4U;
  } while (value != 0);
  if (reversed.size() < minimumDigits) reversed.append(minimumDigits - reversed.size(), '0');
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace drelvik
