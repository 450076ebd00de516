// The hex digits of the text formats' records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/layout/record_text.hpp"
#include "core/run/process.hpp"
#include "tests/support/image_readers.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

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

// The text of `blocks` as drelvik writes it in `format`, from an input named "in".
std::string textOf(const std::vector<testing::Block>& blocks, ImageFormat format) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile(blocks));
  RunOptions options;
  options.format = format;
  MemoryLog log;
  EXPECT_EQ(runProcess({dir.file("in"), dir.file("out"), ProcessMode::Flash}, log, options),
            RunOutcome::OutputsWritten);
  const Bytes bytes = testing::readBytes(dir.file("out"));
  return {bytes.begin(), bytes.end()};
}

// The runs of data of an image of patterned blocks (which never hold 0xFF).
std::vector<testing::Stretch> runsOf(const std::vector<testing::Block>& blocks) {
  const Bytes image = testing::expectedImage(blocks);
  const auto origin = static_cast<std::uint32_t>(blocks.front().address);
  std::vector<testing::Stretch> runs;
  for (std::size_t k = 0; k < image.size(); ++k) {
    if (image[k] == 0xFF) continue;
    if (k == 0 || image[k - 1] == 0xFF) runs.push_back({std::uint64_t{origin} + k, {}});
    runs.back().bytes.push_back(image[k]);
  }
  return runs;
}

// The records are made as the blocks arrive while they go up in address, and
// from a scratch copy of the image once a block goes back: both give the same
// text of the same image, byte for byte, and the readers find the image's runs
// in it. Each case pairs blocks that go up with blocks that make the same image
// and go back (at the end, in the middle of a record, or filling holes so that
// runs join and the text gets shorter than what was made before).
TEST(RecordText, TextMadeAsTheBlocksArriveIsTheTextOfTheScratchImage) {
  using testing::Block;
  using testing::block;
  // 40 bytes at 0x1000 as one block, and byte by byte: every second one, then
  // the ones between, back.
  const Bytes forty = testing::pattern(40, 9);
  std::vector<Block> byteByByte;
  for (const std::size_t first : {0U, 1U}) {
    for (std::size_t i = first; i < forty.size(); i += 2)
      byteByByte.emplace_back(0x1000 + static_cast<std::int32_t>(i), Bytes{forty[i]});
  }
  // A block of 45 bytes and its last 1 or 2 bytes again: 1 and 2 bytes back.
  const Block last = block(0x1000, 45, 1);
  const auto tail = [&last](std::size_t count) {
    return Block(last.address + static_cast<std::int32_t>(45 - count),
                 Bytes(last.data.end() - static_cast<std::ptrdiff_t>(count), last.data.end()));
  };
  struct Case {
    const char* name;
    std::vector<Block> up;
    std::vector<Block> back;  // empty: `up` and the first 3 bytes of its first block of data again
  };
  const std::vector<Case> cases = {
      {"runs ending 0, 1 and 2 bytes past a 64 KiB edge and 1 short of it",
       {block(0x1FFE0, 32, 1), block(0x2FFE0, 33, 2), block(0x3FFE0, 34, 3), block(0x4FFE1, 30, 4)},
       {}},
      {"a run starting at a 64 KiB edge, 1 and 2 past it",
       {block(0x10000, 40, 1), block(0x20001, 40, 2), block(0x30002, 40, 3)},
       {}},
      {"blocks that meet, records across them and across 64 KiB edges",
       {block(0x5FFF0, 5, 1), block(0x5FFF5, 40, 2), block(0x6001D, 3, 3),
        block(0x60020, 0x10000, 4), block(0x70020, 0x10000, 5), block(0x80030, 17, 6)},
       {}},
      {"a record held when a block goes back",
       {block(0x1000, 40, 3), block(0x2000, 70, 4)},
       {block(0x1000, 40, 3), block(0x2000, 70, 4), block(0x2000, 1, 4)}},
      {"holes filled by blocks that go back: one run, fewer records",
       {block(0x1000, 40, 9)},
       byteByByte},
      {"a block 1 byte back", {last}, {last, tail(1)}},
      {"a block 2 bytes back", {last}, {last, tail(2)}},
      {"blocks of size 0 between and behind",
       {block(0x100, 0), block(0x180, 4), block(0x200, 0)},
       {}},
      {"an image up to 0xFFFFFFFF", {block(0xFFFFFF00, 0xE0, 1), block(0xFFFFFFE0, 0x20, 2)}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Block> back = c.back;
    if (back.empty()) {
      back = c.up;
      const Block& first = *std::find_if(c.up.begin(), c.up.end(),
                                         [](const Block& b) { return b.data.size() >= 3; });
      back.emplace_back(first.address, Bytes(first.data.begin(), first.data.begin() + 3));
    }
    ASSERT_EQ(testing::expectedImage(back), testing::expectedImage(c.up)) << c.name;
    const std::vector<testing::Stretch> runs = runsOf(c.up);
    for (const ImageFormat format : {ImageFormat::IntelHex, ImageFormat::SRecord}) {
      SCOPED_TRACE(std::string(c.name) + (format == ImageFormat::IntelHex ? ", HEX" : ", SREC"));
      const std::string text = textOf(c.up, format);
      EXPECT_EQ(textOf(back, format), text);
      const auto check = [&runs](const auto& file) {
        EXPECT_EQ(file.problems.list(), std::vector<std::string>{});
        ASSERT_EQ(file.stretches.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
          EXPECT_EQ(file.stretches[i].address, runs[i].address) << i;
          EXPECT_EQ(file.stretches[i].bytes, runs[i].bytes) << i;
        }
      };
      if (format == ImageFormat::IntelHex) {
        check(testing::readIntelHex(text));
      } else {
        check(testing::readSRecords(text));
      }
    }
  }
}

}  // namespace
}  // namespace drelvik
