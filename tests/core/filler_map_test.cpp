// The image's filler map against a plain model, one flag per image byte, over
// many chunks' worth of stretches: appended, cut through, split and emptied.
#include "core/layout/filler_map.hpp"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace drelvik {
namespace {

using Stretches = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The model: true where the image holds filler.
class Model {
 public:
  // Images in these tests are small: offsets index the flags on 32-bit targets too.
  void append(std::uint64_t begin, std::uint64_t end) {
    filler_.resize(index(end), false);
    for (auto at = begin; at < end; ++at) filler_[index(at)] = true;
  }
  void cut(std::uint64_t begin, std::uint64_t end) {
    for (auto at = begin; at < end && at < filler_.size(); ++at) filler_[index(at)] = false;
  }
  bool covers(std::uint64_t begin, std::uint64_t end) const {
    for (auto at = begin; at < end; ++at) {
      if (at >= filler_.size() || !filler_[index(at)]) return false;
    }
    return true;
  }
  std::uint64_t size() const { return filler_.size(); }
  std::uint64_t bytes() const {
    return static_cast<std::uint64_t>(std::count(filler_.begin(), filler_.end(), true));
  }
  // The stretches of data (or of filler) inside [from, to).
  Stretches runs(std::uint64_t from, std::uint64_t to, bool filler) const {
    Stretches found;
    for (auto at = from; at < to; ++at) {
      if (filler_[index(at)] != filler) continue;
      if (!found.empty() && found.back().second == at) {
        ++found.back().second;
      } else {
        found.emplace_back(at, at + 1);
      }
    }
    return found;
  }

 private:
  static std::size_t index(std::uint64_t offset) { return static_cast<std::size_t>(offset); }
  std::vector<bool> filler_;
};

Stretches dataRuns(const FillerMap& map, std::uint64_t from, std::uint64_t to) {
  Stretches found;
  map.forEachDataRun(from, to, [&found](std::uint64_t begin, std::uint64_t end) {
    found.emplace_back(begin, end);
  });
  return found;
}

void expectSame(const FillerMap& map, const Model& model, std::mt19937& random) {
  ASSERT_EQ(map.bytes(), model.bytes());
  ASSERT_EQ(map.spans(), model.runs(0, model.size(), true).size());
  ASSERT_EQ(dataRuns(map, 0, model.size()), model.runs(0, model.size(), false));
  std::uniform_int_distribution<std::uint64_t> offset(0, model.size() - 1);
  for (int i = 0; i < 200; ++i) {
    auto from = offset(random);
    auto to = offset(random);
    if (from > to) std::swap(from, to);
    ++to;
    ASSERT_EQ(dataRuns(map, from, to), model.runs(from, to, false)) << from << ".." << to;
    const std::uint64_t end = std::min(to, from + 1 + random() % 8);
    ASSERT_EQ(map.covers(from, end), model.covers(from, end)) << from << ".." << end;
  }
}

// Thousands of holes (many chunks of them), then blocks landing anywhere: in
// holes, across several, on their edges, over whole chunks.
TEST(FillerMap, AgreesWithAByteModelThroughCutsAndSplits) {
  for (const unsigned seed : {1U, 2U, 3U}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    FillerMap map;
    Model model;
    std::uint64_t end = 0;
    for (int i = 0; i < 6000; ++i) {
      const std::uint64_t data = 1 + random() % 3;
      const std::uint64_t hole = 1 + random() % 8;
      end += data;
      map.append(end, end + hole);
      model.append(end, end + hole);
      end += hole;
    }
    end += 1;
    model.append(end, end);  // the image ends with data
    ASSERT_NO_FATAL_FAILURE(expectSame(map, model, random));
    std::uniform_int_distribution<std::uint64_t> at(0, end - 1);
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t begin = at(random);
      // Mostly single bytes (splitting holes, filling chunks until they split),
      // now and then a block over many chunks.
      const std::uint64_t length = i % 2000 == 0 ? 1 + random() % 8000 : 1 + random() % 2;
      map.cut(begin, std::min(begin + length, end));
      model.cut(begin, std::min(begin + length, end));
      if (i % 2000 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectSame(map, model, random));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame(map, model, random));
    // Everything cut out: no filler left, one run of data.
    map.cut(0, end);
    EXPECT_EQ(map.bytes(), 0U);
    EXPECT_EQ(map.spans(), 0U);
    EXPECT_EQ(dataRuns(map, 0, end), (Stretches{{0, end}}));
  }
}

TEST(FillerMap, AppendedHolesThatTouchAreOne) {
  FillerMap map;
  map.append(4, 8);
  map.append(8, 12);
  map.append(12, 12);
  map.append(14, 16);
  EXPECT_EQ(map.spans(), 2U);
  EXPECT_EQ(map.bytes(), 10U);
  EXPECT_TRUE(map.covers(4, 12));
  EXPECT_FALSE(map.covers(11, 13));
  EXPECT_EQ(dataRuns(map, 0, 20), (Stretches{{0, 4}, {12, 14}, {16, 20}}));
}

// A file of a million separate holes in image order: the map holds them in
// 8 bytes each and a little, not in a node per hole.
TEST(FillerMap, AMillionHolesTakeEightBytesEachAndGiveThemBack) {
  FillerMap map;
  constexpr std::uint64_t kHoles = 1'000'000;
  for (std::uint64_t i = 0; i < kHoles; ++i) map.append(2 * i + 1, 2 * i + 2);
  EXPECT_EQ(map.spans(), kHoles);
  EXPECT_LE(map.footprint(), kHoles * 81 / 10);
  EXPECT_TRUE(map.covers(2 * 999'999 + 1, 2 * 999'999 + 2));
  EXPECT_FALSE(map.covers(2 * 999'999, 2 * 999'999 + 2));

  // Blocks that land in all holes but every 100th: the memory of the others
  // is given back, to within four times what the rest need.
  for (std::uint64_t i = 0; i < kHoles; ++i) {
    if (i % 100 != 0) map.cut(2 * i + 1, 2 * i + 2);
  }
  EXPECT_EQ(map.spans(), kHoles / 100);
  EXPECT_LE(map.footprint(), kHoles / 100 * 8 * 4 + 8192);
}

}  // namespace
}  // namespace drelvik
