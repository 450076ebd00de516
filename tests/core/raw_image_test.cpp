// The raw image's map of filler: which bytes a later block may land on without
// overwriting earlier data.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files/run_outputs.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Block;
using testing::Bytes;
using testing::MemoryLog;

// The "Block #..." lines of a run.
std::vector<std::string> blockLines(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [](const std::string& line) { return line.starts_with("Block #"); });
  return found;
}

struct HoleCase {
  std::string name;
  std::vector<Block> blocks;
  std::vector<std::string> lines;  // the "Block #..." lines
};

std::vector<HoleCase> holeCases() {
  using testing::block;
  std::vector<HoleCase> cases;
  // A hole 0x10..0x100 between two blocks, then blocks going back into it.
  cases.push_back(
      {"the last byte of a hole stays filler after a block fills the rest",
       {block(0x1000, 16, 1), block(0x1100, 16, 2), block(0x1010, 0xEF, 3), block(0x10FF, 1, 4)},
       {}});
  cases.push_back(
      {"the first byte of a hole stays filler after a block fills the rest",
       {block(0x1000, 16, 1), block(0x1100, 16, 2), block(0x1011, 0xEF, 3), block(0x1010, 1, 4)},
       {}});
  cases.push_back(
      {"a byte of a filled hole is data",
       {block(0x1000, 16, 1), block(0x1100, 16, 2), block(0x1010, 0xEF, 3), block(0x10FE, 1, 4)},
       {"Block #4 overlaps earlier data, overwriting..."}});
  // A block of no bytes at 0x1080 ends the image there; the next block's hole
  // continues the first one, so one run of filler spans 0x10..0x100.
  cases.push_back(
      {"holes on both sides of an empty block are one run of filler",
       {block(0x1000, 16, 1), block(0x1080, 0, 2), block(0x1100, 16, 3), block(0x1070, 0x20, 4)},
       {}});
  // Many separate holes, each landed in afterwards: every one is still filler.
  HoleCase many{"forty holes, each landed in afterwards", {}, {}};
  for (std::uint32_t i = 0; i < 40; ++i) many.blocks.push_back(block(0x1000 + i * 0x100, 16, 1));
  for (std::uint32_t i = 0; i < 39; ++i)
    many.blocks.push_back(block(0x1000 + i * 0x100 + 0x80, 16, 2));
  cases.push_back(many);
  // More holes than any fixed list would hold; blocks landing in the last ones
  // overwrite nothing, a block on data beside them does.
  HoleCase beyond{"ten thousand holes, the last ones landed in afterwards", {}, {}};
  for (std::uint32_t i = 0; i < 10'000; ++i)
    beyond.blocks.push_back(block(0x1000 + i * 0x10, 4, 1));
  for (std::uint32_t i = 9'000; i < 9'999; ++i)
    beyond.blocks.push_back(block(0x1000 + i * 0x10 + 4, 12, 2));
  beyond.blocks.push_back(block(0x1000 + 9'999 * 0x10, 1, 3));
  beyond.lines = {"Block #11000 overlaps earlier data, overwriting..."};
  cases.push_back(beyond);
  return cases;
}

TEST(RawImage, BlocksLandingOnFillerOverwriteNothing) {
  for (const HoleCase& c : holeCases()) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in.mbn"), testing::flashFile(c.blocks));
    MemoryLog log;
    EXPECT_EQ(runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log),
              RunOutcome::OutputsWritten);
    EXPECT_EQ(blockLines(log.lines), c.lines);
    EXPECT_EQ(testing::readBytes(dir.file("out.raw")), testing::expectedImage(c.blocks));
  }
}

// The image's ends, read from a map of the file (nothing written, so an image
// of almost 2 GiB costs nothing): a block may end at the image's last
// possible byte and start on its first, not a byte beyond either.
TEST(RawImage, BlocksUpToTheImagesEndsArePlaced) {
  using testing::block;
  constexpr std::int64_t kLast = 0x7FFFFFFF;  // the largest image, in bytes
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::optional<std::uint64_t> secondAt;  // the second block's image offset; none: skipped
    std::uint64_t length;
    std::vector<BlockEvent> secondEvents;
  };
  const std::vector<BlockEvent> none, outOfRange{BlockEvent::OutOfRange},
      overlaps{BlockEvent::Overlaps};
  const Case cases[] = {
      {"ends on the last byte", {block(0, 16), block(kLast - 16, 16, 2)}, kLast - 16, kLast, none},
      {"ends one byte beyond",
       {block(0, 16), block(kLast - 15, 16, 2)},
       std::nullopt,
       16,
       outOfRange},
      {"starts on the first byte", {block(0x1000, 16), block(0x1000, 8, 2)}, 0, 16, overlaps},
      {"starts one byte before",
       {block(0x1000, 16), block(0xFFF, 8, 2)},
       std::nullopt,
       16,
       outOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in.mbn"), testing::flashFile(c.blocks));
    MemoryLog log;
    RunReport report;
    RunOptions options;
    options.report = &report;
    options.target = OutputTarget::None;
    runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log, options);
    ASSERT_EQ(report.blocks.size(), 2U);
    EXPECT_EQ(report.blocks[1].imageOffset, c.secondAt);
    ASSERT_TRUE(report.image.has_value());
    EXPECT_EQ(report.image->length, c.length);
    const BlockRecord second = report.blocks[1];
    const auto events = second.events.list();
    EXPECT_EQ(std::vector<BlockEvent>(events.begin(), events.end()), c.secondEvents);
  }
}

// The image's runs of data split exactly where the addresses pass 0xFFFFFFFF
// (image byte k lies at origin + k modulo 2^32): not for an image that ends on
// 0xFFFFFFFF, and at once for one that ends 1 or 2 bytes past it, by a block or
// by many; the runs from address 0 come first.
TEST(RawImage, RunsSplitWhereTheAddressesPassTheTop) {
  using testing::block;
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::vector<DataRun> runs;  // address, image offset, length
  };
  const Case cases[] = {
      {"ends on 0xFFFFFFFF", {block(0xFFFFFFF0, 16)}, {{0xFFFFFFF0, 0, 16}}},
      {"ends 1 byte past", {block(0xFFFFFFF0, 17)}, {{0, 16, 1}, {0xFFFFFFF0, 0, 16}}},
      {"ends 2 bytes past", {block(0xFFFFFFF0, 18)}, {{0, 16, 2}, {0xFFFFFFF0, 0, 16}}},
      {"one byte on 0xFFFFFFFF", {block(0xFFFFFFFF, 1)}, {{0xFFFFFFFF, 0, 1}}},
      {"two bytes from 0xFFFFFFFF", {block(0xFFFFFFFF, 2)}, {{0, 1, 1}, {0xFFFFFFFF, 0, 1}}},
      {"a block behind, at 0",
       {block(0xFFFFFFF0, 16), block(0, 4, 2)},
       {{0, 16, 4}, {0xFFFFFFF0, 0, 16}}},
      {"a block behind, at 1, the hole across",
       {block(0xFFFFFFF0, 16), block(1, 4, 2)},
       {{1, 17, 4}, {0xFFFFFFF0, 0, 16}}},
      {"many blocks past",
       {block(0xFFFFFFE0, 0x21), block(1, 0x1F, 2), block(0x20, 0x20, 3), block(0x40, 8, 4)},
       {{0, 0x20, 0x48}, {0xFFFFFFE0, 0, 0x20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in.mbn"), testing::flashFile(c.blocks));
    MemoryLog log;
    RunReport report;
    report.keepBlocks = true;
    RunOptions options;
    options.report = &report;
    options.target = OutputTarget::None;
    runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log, options);
    EXPECT_EQ(report.runs.size(), c.runs.size());
    for (std::size_t i = 0; i < std::min(c.runs.size(), report.runs.size()); ++i) {
      EXPECT_EQ(report.runs[i].address, c.runs[i].address) << i;
      EXPECT_EQ(report.runs[i].imageOffset, c.runs[i].imageOffset) << i;
      EXPECT_EQ(report.runs[i].length, c.runs[i].length) << i;
    }
  }
}

}  // namespace
}  // namespace drelvik
