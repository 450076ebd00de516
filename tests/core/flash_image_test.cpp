// Flash mode: blocks laid out into the raw image, damaged block streams included.
#include <gtest/gtest.h>

#include "core/run/process.hpp"
#include "tests/support/sample_files.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Block;
using testing::Bytes;
using testing::MemoryLog;
using testing::pattern;
using testing::samples::slice;

// Runs block files through runProcess in Flash mode and compares the raw output byte for byte with
// an image put together by hand. A table pairs each sample file with the log lines its blocks
// should cause and the bytes expected, and one loop runs every case in a temporary folder of its
// own. The last test builds its input field by field instead, to pin down where the first block
// header is looked for. Expected images start at the first block's address, so no filler stands in
// front of it.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Parentheses are needed here: in braces the two values would be taken as a list of bytes, not as
// a count and a fill value.
Bytes filler(std::size_t count) { return Bytes(count, 0xFF); }

struct LayoutCase {
  std::string name;
  std::string sample;  // the sample file run
  // Left empty where the blocks should draw no remark. The comparison is exact, so an unexpected
  // warning fails the case as well.
  std::vector<std::string>
      blockLines;  // lines between "Extracting raw content..." and "Extraction complete."
  // Its size also supplies the byte count expected in the last log line.
  Bytes image;
};

std::vector<LayoutCase> layoutCases() {
  // Each block gets its own second argument: with equal contents, swapped or misplaced blocks
  // would go unnoticed.
  const Bytes a = pattern(16, 1), b = pattern(16, 2), c = pattern(16, 3);
  // 65537 is one byte over the largest valid block, so the same 65536-byte slice serves both sides
  // of that limit. The 32 bytes of wide leave room for an 8-byte block to land inside with old
  // data kept on both sides.
  const Bytes big = pattern(65537, 4), thousand = pattern(1000, 5), wide = pattern(32, 6);
  // Filler lengths come from block addresses. In the last entry c covers 0x10F1 up to 0x1101 and
  // takes the first byte of b at 0x1100: 0x10F1 - 0x1010 = 225 bytes of filler go before c, and 15
  // bytes of b remain after it.
  std::vector<LayoutCase> cases = {
      {"gap filled with 0xFF", "flash-gap", {}, concat({a, filler(16), b})},
      {"gap with one-byte table entries", "flash-gap-db2010", {}, concat({a, filler(16), b})},
      {"back to back", "flash-back-to-back", {}, concat({a, slice(b, 0, 8)})},
      {"single block at a high address", "flash-high-address", {}, a},
      {"address crossing 0x80000000 wraps in 32 bits", "flash-crossing-2g", {}, concat({a, b})},
      {"block of exactly 65536 bytes is valid",
       "flash-block-exactly-65536",
       {},
       slice(big, 0, 65536)},
      {"first block of 65537 bytes",
       "flash-first-block-65537",
       {"Block #1 is invalid, compensating..."},
       slice(big, 0, 65536)},
      {"invalid last block takes the bytes that are left",
       "flash-invalid-block",
       {"Block #2 is invalid, compensating..."},
       concat({a, thousand})},
      {"negative size is invalid",
       "flash-negative-size",
       {"Block #2 is invalid, compensating..."},
       concat({a, b})},
      {"no blocks", "flash-block-count-zero", {}, {}},
      {"negative block count", "flash-block-count-negative", {}, {}},
      {"input ends inside a block's data",
       "flash-truncated",
       {"Block #2 is truncated, stopping..."},
       concat({a, filler(16), slice(b, 0, 10)})},
      {"file ends before the stated number of blocks",
       "flash-ends-before-stated-blocks",
       {"Block #3 is truncated, stopping..."},
       concat({a, b})},
      {"file claims 2^31-1 blocks: its table alone runs past the end",
       "flash-table-of-2g-entries",
       {"Block #1 is truncated, stopping..."},
       {}},
      {"table runs past the end of the input",
       "flash-table-past-end-no-blocks",
       {"Block #1 is truncated, stopping..."},
       {}},
      {"overlap: later block wins, earlier bytes behind it are kept",
       "flash-overlap",
       {"Block #2 overlaps earlier data, overwriting..."},
       concat({slice(wide, 0, 8), slice(b, 0, 8), slice(wide, 16, 16)})},
      {"block before the image start is skipped, spacing goes on",
       "flash-out-of-range",
       {"Block #2 is out of range, skipping..."},
       concat({a, c})},
      {"block ending beyond 2 GiB is skipped without filler",
       "flash-beyond-2g",
       {"Block #2 is out of range, skipping..."},
       a},
      // Only bytes that came from an earlier block count as earlier data; 0xFF filler does not.
      {"block going back into a hole between earlier blocks overwrites nothing",
       "flash-back-into-hole",
       {},
       concat({a, filler(16), c, filler(0x1100 - 0x1030), b})},
      // A block of no bytes inside a hole leaves it one run of filler: a later block
      // across the place where it went overwrites nothing.
      {"block going back over the place of an empty block in a hole",
       "flash-back-over-empty-block-in-hole",
       {},
       concat({a, filler(0x30), wide, filler(0x100 - 0x60)})},
      {"block whose first byte lands on the image's last byte",
       "flash-onto-image-last-byte",
       {"Block #3 overlaps earlier data, overwriting..."},
       concat({a, filler(0xF0), slice(b, 0, 15), c})},
      {"block whose last byte lands on an earlier block's first byte",
       "flash-onto-earlier-first-byte",
       {"Block #3 overlaps earlier data, overwriting..."},
       concat({a, filler(0x10F1 - 0x1010), c, slice(b, 1, 15)})},
  };
  // The sample name is built from the same gap as the image, so a size added to kWideHoles also
  // needs a sample file called flash-hole- and that number.
  for (const std::size_t gap : testing::kWideHoles) {
    cases.push_back({"hole of " + std::to_string(gap) + " bytes",
                     "flash-hole-" + std::to_string(gap),
                     {},
                     concat({a, filler(gap), b})});
  }
  return cases;
}

TEST(FlashImage, LaysOutBlocks) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in.mbn"), testing::sampleFile(c.sample).bytes);
    MemoryLog log;
    // Damaged streams count as written too, even those whose image is empty: the outcome is the
    // same for every case in the table.
    const RunOutcome outcome =
        runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log);
    EXPECT_EQ(outcome, RunOutcome::OutputsWritten);

    const auto start = std::find(log.lines.begin(), log.lines.end(), "Extracting raw content...");
    // Stops here if the marker is missing, because start + 1 below would then step past the end of
    // the log.
    ASSERT_NE(start, log.lines.end());
    std::vector<std::string> expected = c.blockLines;
    expected.push_back("Extraction complete.");
    // For the first case this is 16 + 16 + 16 = 48 bytes, filler included.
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
    // Pads from the end of the 896-byte header to the first block header: 3 * 20 = 60 table bytes
    // up to 956, or 3 * 1 = 3 up to 899. With the wrong width, block fields would be read from the
    // wrong place and the image would differ.
    file.resize(static_cast<std::size_t>(headerAt), 0xEE);
    for (std::uint8_t i = 0; i < 3; ++i) {
      // Addresses 0x500, 0x504 and 0x508 with four bytes each touch, so the expected image is
      // twelve data bytes without filler.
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
