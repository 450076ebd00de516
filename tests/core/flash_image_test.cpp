// Flash mode: blocks laid out into the raw image, damaged block streams included.
#include <gtest/gtest.h>

#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Block;
using testing::Bytes;
using testing::MemoryLog;
using testing::pattern;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes filler(std::size_t count) { return Bytes(count, 0xFF); }

struct LayoutCase {
  std::string name;
  Bytes file;
  std::vector<std::string>
      blockLines;  // lines between "Extracting raw content..." and "Extraction complete."
  Bytes image;
};

std::vector<LayoutCase> layoutCases() {
  const Bytes a = pattern(16, 1), b = pattern(16, 2), c = pattern(16, 3);
  const Bytes big = pattern(65537, 4), thousand = pattern(1000, 5), wide = pattern(32, 6);
  std::vector<LayoutCase> cases;
  cases.push_back({"gap filled with 0xFF",
                   testing::flashFile({{0x1000, a}, {0x1020, b}}),
                   {},
                   concat({a, filler(16), b})});
  cases.push_back({"gap with one-byte table entries",
                   testing::flashFile({{0x1000, a}, {0x1020, b}}, 0x20),
                   {},
                   concat({a, filler(16), b})});
  cases.push_back({"back to back",
                   testing::flashFile({{0x1000, a}, {0x1010, slice(b, 0, 8)}}),
                   {},
                   concat({a, slice(b, 0, 8)})});
  cases.push_back({"single block at a high address",
                   testing::flashFile({{static_cast<std::int32_t>(0xDEADBEEF), a}}),
                   {},
                   a});
  cases.push_back(
      {"address crossing 0x80000000 wraps in 32 bits",
       testing::flashFile({{0x7FFFFFF0, a}, {static_cast<std::int32_t>(0x80000000), b}}),
       {},
       concat({a, b})});
  cases.push_back({"block of exactly 65536 bytes is valid",
                   testing::flashFile({{0, slice(big, 0, 65536)}}),
                   {},
                   slice(big, 0, 65536)});
  cases.push_back({"first block of 65537 bytes",
                   testing::flashFile({{0, big}}),
                   {"Block #1 is invalid, compensating..."},
                   slice(big, 0, 65536)});
  cases.push_back({"invalid last block takes the bytes that are left",
                   testing::flashFile({{0, a}, {0x10, thousand, 0x7FFFFFFF}}),
                   {"Block #2 is invalid, compensating..."},
                   concat({a, thousand})});
  cases.push_back({"negative size is invalid",
                   testing::flashFile({{0, a}, {0x10, b, -5}}),
                   {"Block #2 is invalid, compensating..."},
                   concat({a, b})});
  cases.push_back({"no blocks", testing::flashFile({}), {}, {}});
  cases.push_back({"negative block count", testing::flashFile({{0, a}}, 0x21, -1), {}, {}});
  cases.push_back({"input ends inside a block's data",
                   testing::flashFile({{0x1000, a}, {0x1020, slice(b, 0, 10), 100}}),
                   {"Block #2 is truncated, stopping..."},
                   concat({a, filler(16), slice(b, 0, 10)})});
  cases.push_back({"file ends before the stated number of blocks",
                   testing::flashFile({{0x1000, a}, {0x1010, b}}, 0x20, 4),
                   {"Block #3 is truncated, stopping..."},
                   concat({a, b})});
  cases.push_back({"file claims 2^31-1 blocks: its table alone runs past the end",
                   testing::flashFile({{0x1000, a}, {0x1010, b}}, 0x20, 0x7FFFFFFF),
                   {"Block #1 is truncated, stopping..."},
                   {}});
  cases.push_back({"table runs past the end of the input",
                   testing::flashFile({}, 0x21, 5),
                   {"Block #1 is truncated, stopping..."},
                   {}});
  cases.push_back({"overlap: later block wins, earlier bytes behind it are kept",
                   testing::flashFile({{0x1000, wide}, {0x1008, slice(b, 0, 8)}}),
                   {"Block #2 overlaps earlier data, overwriting..."},
                   concat({slice(wide, 0, 8), slice(b, 0, 8), slice(wide, 16, 16)})});
  cases.push_back({"block before the image start is skipped, spacing goes on",
                   testing::flashFile({{0x2000, a}, {0x1000, b}, {0x2010, c}}),
                   {"Block #2 is out of range, skipping..."},
                   concat({a, c})});
  cases.push_back({"block ending beyond 2 GiB is skipped without filler",
                   testing::flashFile({{0, a}, {0x7FFFFFF8, b}}),
                   {"Block #2 is out of range, skipping..."},
                   a});
  // Only bytes that came from an earlier block count as earlier data; 0xFF filler does not.
  const Bytes hole = filler(0x1100 - 0x1030);
  cases.push_back({"block going back into a hole between earlier blocks overwrites nothing",
                   testing::flashFile({{0x1000, a}, {0x1100, b}, {0x1020, c}}),
                   {},
                   concat({a, filler(16), c, hole, b})});
  // A block of no bytes inside a hole leaves it one run of filler: a later block
  // across the place where it went overwrites nothing.
  cases.push_back({"block going back over the place of an empty block in a hole",
                   testing::flashFile({{0x1000, a}, {0x1100, {}}, {0x1050, {}}, {0x1040, wide}}),
                   {},
                   concat({a, filler(0x30), wide, filler(0x100 - 0x60)})});
  cases.push_back({"block whose first byte lands on the image's last byte",
                   testing::flashFile({{0x1000, a}, {0x1100, b}, {0x110F, c}}),
                   {"Block #3 overlaps earlier data, overwriting..."},
                   concat({a, filler(0xF0), slice(b, 0, 15), c})});
  cases.push_back({"block whose last byte lands on an earlier block's first byte",
                   testing::flashFile({{0x1000, a}, {0x1100, b}, {0x10F1, c}}),
                   {"Block #3 overlaps earlier data, overwriting..."},
                   concat({a, filler(0x10F1 - 0x1010), c, slice(b, 1, 15)})});
  // Holes wider than any buffer a layout might fill them from.
  for (const std::size_t gap :
       {std::size_t{4096 + 1}, std::size_t{65536 + 1}, std::size_t{(1U << 20U) + 3}}) {
    cases.push_back(
        {"hole of " + std::to_string(gap) + " bytes",
         testing::flashFile({{0x1000, a}, {static_cast<std::int32_t>(0x1010 + gap), b}}),
         {},
         concat({a, filler(gap), b})});
  }
  return cases;
}

TEST(FlashImage, LaysOutBlocks) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in.mbn"), c.file);
    MemoryLog log;
    const RunOutcome outcome =
        runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log);
    EXPECT_EQ(outcome, RunOutcome::OutputsWritten);

    const auto start = std::find(log.lines.begin(), log.lines.end(), "Extracting raw content...");
    ASSERT_NE(start, log.lines.end());
    std::vector<std::string> expected = c.blockLines;
    expected.push_back("Extraction complete.");
    expected.push_back("Extracted " + std::to_string(c.image.size()) + " bytes raw data.");
    EXPECT_EQ(std::vector<std::string>(start + 1, log.lines.end()), expected);
    EXPECT_EQ(testing::readBytes(dir.file("out.raw")), c.image);
  }
}

TEST(FlashImage, FirstBlockHeaderFollowsTheTableOfTheFamilysWidth) {
  // Three blocks: with 20-byte entries the first BlockHeader stands at 956,
  // with 1-byte entries at 899. Table bytes are never interpreted.
  for (const auto& [family, headerAt] : {std::pair{0x21, 956}, std::pair{0x20, 899}}) {
    SCOPED_TRACE(headerAt);
    Bytes file = testing::babeHeader(static_cast<std::uint8_t>(family));
    testing::putLe32(file, 744, 3);
    file.resize(static_cast<std::size_t>(headerAt), 0xEE);
    for (std::uint8_t i = 0; i < 3; ++i) {
      testing::appendLe32(file, 0x500 + 4 * i);
      testing::appendLe32(file, 4);
      file.insert(file.end(), 4, static_cast<std::uint8_t>(i + 1));
    }
    testing::TempDir dir;
    testing::writeBytes(dir.file("in"), file);
    MemoryLog log;
    runProcess({dir.file("in"), dir.file("out"), ProcessMode::Flash}, log);
    EXPECT_EQ(testing::readBytes(dir.file("out")), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
  }
}

}  // namespace
}  // namespace drelvik
