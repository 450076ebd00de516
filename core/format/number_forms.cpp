// Number forms used in log lines.
#include "core/format/number_forms.hpp"

namespace drelvik {

std::string decimal(std::int64_t value) { return std::to_string(value); }

std::string hex(std::int64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::uint64_t bits =
      value < 0 ? static_cast<std::uint32_t>(value) : static_cast<std::uint64_t>(value);
  std::string reversed;
  do {
    reversed.push_back(kDigits[bits & 0xFU]);
    bits >>= 4U;
  } while (bits != 0);
  if (reversed.size() < 2) reversed.push_back('0');
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace drelvik
