// The header's validity test and analysis lines.
#include "core/format/babe_header.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::MemoryLog;

// Builds headers in memory and holds what isValidHeader and analyzeHeader make of them against
// expected results. headerWith starts from zeros and the two magic bytes, then sets the given
// offsets, so a case names just the bytes it depends on. A fresh MemoryLog per call catches the
// analysis lines, so Loader and Flash mode can be compared on the same header.
BabeHeader headerWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  BabeHeader header{};
  header[0] = 0xBA;
  header[1] = 0xBE;
  for (const auto& [offset, value] : bytes) header[offset] = value;
  return header;
}

TEST(BabeHeader, ValidityLooksOnlyAtTheMagic) {
  EXPECT_TRUE(isValidHeader(headerWith({})));
  BabeHeader swapped = headerWith({});
  swapped[0] = 0xBE;
  swapped[1] = 0xBA;
  EXPECT_FALSE(isValidHeader(swapped));
  // The first byte is right here, so a test of that byte alone would wrongly accept this header.
  BabeHeader secondWrong = headerWith({});
  secondWrong[1] = 0xBF;
  EXPECT_FALSE(isValidHeader(secondWrong));
}

TEST(BabeHeader, ColourAndPlatformLinesAndEntryWidth) {
  struct Case {
    std::uint8_t colour, family, byte10, byte11;
    const char* colourLine;
    const char* platformLine;
    int entryWidth;
  };
  // With family 0x20, byte 10 picks the platform and a 0x10 in byte 11 changes nothing; the entry
  // width stays 1 even when the platform is unknown. With family 0x21, DB2020 is expected for 0x10
  // in byte 11, not in byte 10.
  const Case cases[] = {
      {0x60, 0x20, 0x10, 0x00, "Header color: Brown", "Header is DB2010...", 1},
      {0xFF, 0x20, 0x01, 0x00, "Header color: Blue", "Header is DB2000...", 1},
      {0x00, 0x20, 0x02, 0x00, "Header color: Red", "Header is unknown DB...", 1},
      {0x61, 0x20, 0x10, 0x10, "Header color: Red", "Header is DB2010...", 1},
      {0x60, 0x21, 0x00, 0x10, "Header color: Brown", "Header is DB2020", 20},
      {0x60, 0x21, 0x10, 0x01, "Header color: Brown", "Header is unknown DB...", 20},
      {0x60, 0x00, 0x10, 0x10, "Header color: Brown", "Header is unknown DB...", 20},
      {0x60, 0x22, 0x10, 0x10, "Header color: Brown", "Header is unknown DB...", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "colour " << int{c.colour} << " family " << int{c.family}
                                      << " b10 " << int{c.byte10} << " b11 " << int{c.byte11});
    const BabeHeader header = headerWith({{kColourOffset, c.colour},
                                          {kFamilyOffset, c.family},
                                          {10, c.byte10},
                                          {11, c.byte11},
                                          {16, 42}});
    MemoryLog log;
    const BlockTableShape shape = analyzeHeader(header, ProcessMode::Loader, log);
    // Comparing the whole list also fixes the order of the lines and rules out extra ones.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Header CID is 42...", c.colourLine, c.platformLine}));
    EXPECT_EQ(shape.entryWidth, c.entryWidth);
  }
}

TEST(BabeHeader, FlashModeReportsTheBlockCountFirst) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    std::int32_t count;
    const char* line;
  };
  // The count is little-endian and signed: 0x2C + 0x01 * 256 = 300, and four 0xFF bytes are -1.
  // The hexadecimal form shows the same 32 bits unsigned, padded to two digits.
  const Case cases[] = {
      {{5, 0, 0, 0}, 5, "Flashblocks: 5 (0x05)"},
      {{0x2C, 0x01, 0, 0}, 300, "Flashblocks: 300 (0x12C)"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1, "Flashblocks: -1 (0xFFFFFFFF)"},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFF, "Flashblocks: 2147483647 (0x7FFFFFFF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A CID with its top bit set must print as 255; read as a signed byte it would be -1.
    BabeHeader header = headerWith({{kCidOffset, 0xFF}});
    std::copy(c.bytes.begin(), c.bytes.end(), header.begin() + kBlockCountOffset);
    MemoryLog log;
    const BlockTableShape shape = analyzeHeader(header, ProcessMode::Flash, log);
    ASSERT_EQ(log.lines.size(), 4U);
    EXPECT_EQ(log.lines[0], c.line);
    EXPECT_EQ(log.lines[1], "Header CID is 255...");
    EXPECT_EQ(shape.blockCount, c.count);

    MemoryLog loaderLog;
    analyzeHeader(header, ProcessMode::Loader, loaderLog);
    EXPECT_EQ(loaderLog.lines.size(), 3U) << "no block count line in Loader mode";
  }
}

}  // namespace
}  // namespace drelvik
