// The packed block records give back every record as it went in.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/run_report.hpp"

namespace drelvik {
namespace {

// Stores records with extreme field values in BlockRecords and checks that iteration and indexing
// return them unchanged and in order. BlockRecords::fits tells beforehand whether a record's
// number and size are within range. sameRecord compares events as sequences, so their order
// counts, and an absent optional field differs from one holding 0 or -1.
bool sameRecord(const BlockRecord& a, const BlockRecord& b) {
  const auto ea = a.events.list();
  const auto eb = b.events.list();
  return a.number == b.number && a.address == b.address && a.statedSize == b.statedSize &&
         a.size == b.size && a.fileOffset == b.fileOffset && a.imageOffset == b.imageOffset &&
         std::vector<BlockEvent>(ea.begin(), ea.end()) ==
             std::vector<BlockEvent>(eb.begin(), eb.end());
}

TEST(BlockRecords, GiveBackEveryFieldAtItsLimits) {
  constexpr std::int64_t kLastNumber = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint64_t kLargestSize = std::numeric_limits<std::uint32_t>::max();
  std::vector<BlockRecord> cases;
  // Truncated comes before OutOfRange in the fourth list and after it in the fifth, so a plain set
  // of flags could not give both back.
  const std::vector<std::vector<BlockEvent>> eventLists{
      {},
      {BlockEvent::Overlaps},
      {BlockEvent::Invalid, BlockEvent::Truncated},
      {BlockEvent::Invalid, BlockEvent::Truncated, BlockEvent::OutOfRange},
      {BlockEvent::Overlaps, BlockEvent::OutOfRange, BlockEvent::Truncated, BlockEvent::Invalid},
  };
  // The different moduli mix the extremes. For i = 4: the last number, address -1, stated size -4,
  // the largest size, both offsets near or at the 64-bit maximum, and the fifth event list. Odd i
  // leave the address absent.
  for (std::size_t i = 0; i < 40; ++i) {
    BlockRecord block;
    block.number = i % 3 == 0 ? 1 : (i % 3 == 1 ? kLastNumber : kLastNumber - 1);
    if (i % 2 == 0) block.address = i % 4 == 0 ? -1 : std::numeric_limits<std::int32_t>::min();
    if (i % 5 != 0) block.statedSize = i % 5 == 1 ? 0 : -static_cast<std::int32_t>(i);
    block.size = i % 4 == 0 ? kLargestSize : (i % 4 == 1 ? 0 : kLargestSize - 1);
    block.fileOffset = std::numeric_limits<std::uint64_t>::max() - i;
    if (i % 3 != 2) block.imageOffset = i % 3 == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
    for (const BlockEvent event : eventLists[i % eventLists.size()]) block.events.add(event);
    ASSERT_TRUE(BlockRecords::fits(block)) << i;
    cases.push_back(block);
  }
  BlockRecords records;
  for (const BlockRecord& block : cases) records.push_back(block);
  // The sizes must agree before the loop below uses its index on cases.
  ASSERT_EQ(records.size(), cases.size());
  std::size_t index = 0;
  for (const BlockRecord& block : records) {
    EXPECT_TRUE(sameRecord(block, cases[index])) << index;
    ++index;
  }
  EXPECT_EQ(index, cases.size());
}

TEST(BlockRecords, FitOnlyWhatABlockCanBe) {
  const auto fits = [](std::int64_t number, std::uint64_t size) {
    BlockRecord block;
    block.number = number;
    block.size = size;
    return BlockRecords::fits(block);
  };
  constexpr std::int64_t kLastNumber = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint64_t kLargestSize = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(fits(0, 0));
  EXPECT_TRUE(fits(1, 0));
  EXPECT_TRUE(fits(kLastNumber, kLargestSize));
  // One past the last number is 2^31, which turns negative if narrowed to 32 signed bits.
  EXPECT_FALSE(fits(kLastNumber + 1, 0));
  EXPECT_FALSE(fits(kLastNumber + 2, 0));
  // Narrowed to 32 bits, these two sizes would become 0 and 1 and seem to fit, so the check has to
  // see the full 64-bit value.
  EXPECT_FALSE(fits(1, kLargestSize + 1));
  EXPECT_FALSE(fits(1, kLargestSize + 2));
}

// Records go in pieces: each one's first, last and the next piece's first stay
// in their place, and clearing starts over.
TEST(BlockRecords, KeepTheirOrderAcrossPieces) {
  BlockRecords records;
  // 12290 records: three full runs of 4096 and two more.
  constexpr std::size_t kCount = 3 * 4096 + 2;
  for (std::size_t i = 0; i < kCount; ++i) {
    BlockRecord block;
    block.number = static_cast<std::int64_t>(i) + 1;
    block.fileOffset = i * 24;
    if (i % 7 == 0) block.events.add(BlockEvent::Overlaps);
    records.push_back(block);
  }
  ASSERT_EQ(records.size(), kCount);
  // These indices sit on both sides of 4096 and 8192, plus the first and last record. Of them, 0
  // and 4095 (7 * 585) are multiples of 7 and carry an event; 4096 must have none, which shows
  // events leaking from a neighbour.
  for (const std::size_t i :
       {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{8191},
        std::size_t{8192}, kCount - 1}) {
    const BlockRecord block = records[i];
    EXPECT_EQ(block.number, static_cast<std::int64_t>(i) + 1) << i;
    EXPECT_EQ(block.fileOffset, i * 24) << i;
    EXPECT_EQ(block.events.list().size(), i % 7 == 0 ? 1U : 0U) << i;
  }
  records.clear();
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(records.begin(), records.end());
  BlockRecord one;
  one.number = 9;
  records.push_back(one);
  // The first record after clearing takes index 0, where number 1 stood before.
  EXPECT_EQ(records[0].number, 9);
}

}  // namespace
}  // namespace drelvik
