// The hex digits of the text formats' records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/layout/record_text.hpp"

namespace drelvik {
namespace {

// Every byte value, at every offset within a word and for every length up to
// past a full record, comes out as printf's "%02X" would write it, and nothing
// is written behind the digits.
TEST(RecordText, HexDigitsOfEveryByteAndLength) {
  std::vector<std::uint8_t> bytes(256 + 48);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
  for (std::size_t start = 0; start < 256; start += 3) {
    for (std::size_t count = 0; count <= kRecordBytes + 9; ++count) {
      SCOPED_TRACE("start " + std::to_string(start) + ", count " + std::to_string(count));
      std::string expected;
      for (std::size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", bytes[start + i]);
        expected += pair;
      }
      std::string text(2 * count + 8, '#');
      const char* const end = putHexBytes(text.data(), bytes.data() + start, count);
      EXPECT_EQ(end - text.data(), static_cast<std::ptrdiff_t>(2 * count));
      EXPECT_EQ(text, expected + std::string(8, '#'));
    }
  }
}

TEST(RecordText, ByteSumCountsEveryByte) {
  const std::vector<std::uint8_t> bytes(32, 0xFF);
  EXPECT_EQ(byteSum(bytes.data(), bytes.size()), 32U * 0xFFU);
  EXPECT_EQ(byteSum(bytes.data(), 0), 0U);
  // Every length up to past a full record, from every offset within 16 bytes.
  std::vector<std::uint8_t> varied(64);
  for (std::size_t i = 0; i < varied.size(); ++i)
    varied[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t start = 0; start < 16; ++start) {
    unsigned expected = 0;
    for (std::size_t count = 0; start + count <= varied.size() && count <= 41; ++count) {
      EXPECT_EQ(byteSum(varied.data() + start, count), expected) << start << ", " << count;
      if (start + count < varied.size()) expected += varied[start + count];
    }
  }
}

}  // namespace
}  // namespace drelvik
