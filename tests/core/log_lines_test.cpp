// The kept log lines give back every line as it went in, block lines and
// others alike, and take back only bytes that hold lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/log_lines.hpp"

namespace drelvik {
namespace {

std::vector<std::string> linesOf(const LogLines& lines) { return {lines.begin(), lines.end()}; }

// Lines as a run writes them, and lines that only look like a block's.
const std::vector<std::string> kLines{
    "Reading BABE header...",
    "Block #1 is invalid, compensating...",
    "Block #2 is truncated, stopping...",
    "Block #2147483647 is out of range, skipping...",
    "Block #10 overlaps earlier data, overwriting...",
    "",
    "Block #",
    "Block #0 is invalid, compensating...",
    "Block #07 is invalid, compensating...",
    "Block #-3 is invalid, compensating...",
    "Block #+3 is invalid, compensating...",
    "Block #3 is invalid, compensating....",
    "Block #3 is invalid, compensating..",
    "Block #3",
    "Block #18446744073709551615 is out of range, skipping...",
    "Block #18446744073709551616 is out of range, skipping...",
    "block #3 is invalid, compensating...",
    std::string("Cannot open file \"\xFF\xFE.mbn\". No such file", 39),
    std::string("a\0b", 3),
    std::string(300, 'x'),
};

TEST(LogLines, GiveBackEveryLineInOrder) {
  LogLines lines;
  for (const std::string& line : kLines) lines.push_back(line);
  EXPECT_EQ(lines.size(), kLines.size());
  EXPECT_EQ(linesOf(lines), kLines);

  const std::optional<LogLines> back = LogLines::fromPacked(lines.packed());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), kLines.size());
  EXPECT_EQ(linesOf(*back), kLines);

  lines.clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.begin(), lines.end());
}

TEST(LogLines, KeepABlocksLineInAFewBytes) {
  LogLines lines;
  constexpr int kCount = 100000;
  for (int n = 1; n <= kCount; ++n)
    lines.push_back("Block #" + std::to_string(n) + " is out of range, skipping...");
  EXPECT_EQ(lines.size(), std::size_t{kCount});
  EXPECT_LE(lines.packed().size(), std::size_t{4} * kCount);
  int n = 0;
  for (const std::string& line : lines) {
    ++n;
    ASSERT_EQ(line, "Block #" + std::to_string(n) + " is out of range, skipping...");
  }
  EXPECT_EQ(n, kCount);
}

TEST(LogLines, TakeBackOnlyBytesThatHoldLines) {
  LogLines lines;
  for (const std::string& line : kLines) lines.push_back(line);
  const std::string& packed = lines.packed();
  // Every cut short of the end leaves a line unfinished, or fewer lines.
  for (std::size_t length = 0; length < packed.size(); ++length) {
    const std::optional<LogLines> cut = LogLines::fromPacked(packed.substr(0, length));
    if (cut) {
      EXPECT_LT(cut->size(), kLines.size()) << length;
    }
  }
  const std::vector<std::string> refused{
      std::string("\x04\x01", 2),  // no such event
      std::string("\x00\x00", 2),  // block 0
      std::string("\x01", 1),      // an event without its number
      std::string("\x7F\x05"
                  "abc",
                  5),  // a text longer than the bytes
      std::string("\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02", 11),  // past 64 bits
  };
  for (const std::string& bytes : refused) EXPECT_FALSE(LogLines::fromPacked(bytes).has_value());
  const std::optional<LogLines> largest =
      LogLines::fromPacked(std::string("\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(linesOf(*largest),
            std::vector<std::string>{"Block #18446744073709551615 is out of range, skipping..."});

  // Random bytes are taken back as lines or refused, and what is taken back
  // packs again to the same bytes' lines.
  std::mt19937 random(34);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 24, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() % 9 == 0 ? 0x7F : random() % 6);
    const std::optional<LogLines> taken = LogLines::fromPacked(bytes);
    if (!taken) continue;
    LogLines again;
    for (const std::string& line : *taken) again.push_back(line);
    EXPECT_EQ(linesOf(again), linesOf(*taken));
  }
}

}  // namespace
}  // namespace drelvik
