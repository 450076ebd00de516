// Decimal and hex forms of the numbers in log lines.
#include "core/format/number_forms.hpp"

#include <gtest/gtest.h>

namespace drelvik {
namespace {

TEST(NumberForms, DecimalAndHex) {
  struct Case {
    std::int64_t value;
    const char* decimal;
    const char* hex;
  };
  const Case cases[] = {
      {0, "0", "00"},
      {5, "5", "05"},
      {15, "15", "0F"},
      {16, "16", "10"},
      {300, "300", "12C"},
      {1000, "1000", "3E8"},
      {8104, "8104", "1FA8"},
      {0x7FFFFFFF, "2147483647", "7FFFFFFF"},
      {-1, "-1", "FFFFFFFF"},
      {INT32_MIN, "-2147483648", "80000000"},
      {0x100000000, "4294967296", "100000000"},  // a size of 4 GiB, not a 32-bit field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(decimal(c.value), c.decimal);
    EXPECT_EQ(hex(c.value), c.hex);
  }
}

// The report's hex forms: addresses in eight digits, offsets and sizes in as
// few as they need, over the whole 64-bit range.
TEST(NumberForms, HexWithAMinimumOfDigits) {
  struct Case {
    std::uint64_t value;
    std::size_t minimumDigits;
    const char* hex;
  };
  const Case cases[] = {
      {0, 1, "0"},
      {0, 8, "00000000"},
      {0xF, 1, "F"},
      {0x10, 1, "10"},
      {0xABC, 8, "00000ABC"},
      {0xFFFFFFFF, 8, "FFFFFFFF"},
      {0x123456789, 8, "123456789"},  // more digits than asked for are all kept
      {0x8000000000000000, 1, "8000000000000000"},
      {UINT64_MAX, 1, "FFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hexDigits(c.value, c.minimumDigits), c.hex);
  }
}

}  // namespace
}  // namespace drelvik
