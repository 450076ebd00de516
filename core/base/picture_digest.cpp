// The picture's digest of a run: long holes, columns of data, damaged blocks.
#include <algorithm>
#include <map>
#include <utility>

#include "core/base/run_report.hpp"

namespace drelvik {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32U;

std::uint64_t blockEnd(const BlockRecord& block) { return *block.imageOffset + block.size; }

// `into` now stands for the blocks of `from` too; both lie in file order.
void merge(DamagedGroup& into, const DamagedGroup& from) {
  into.firstNumber = std::min(into.firstNumber, from.firstNumber);
  into.lastNumber = std::max(into.lastNumber, from.lastNumber);
  into.count += from.count;
  if (into.begin && from.begin) {
    into.begin = std::min(*into.begin, *from.begin);
    into.end = std::max(into.end, from.end);
  }
  for (std::size_t k = 0; k < kBlockEventKinds; ++k) into.kinds[k] += from.kinds[k];
}

}  // namespace

void PictureDigest::addDamaged(const BlockRecord& block) {
  if (block.events.list().empty()) return;
  ++damagedCount_;
  DamagedGroup one;
  one.firstNumber = block.number;
  one.lastNumber = block.number;
  one.count = 1;
  one.address = block.address;
  one.events = block.events;
  if (block.imageOffset) {
    one.begin = block.imageOffset;
    one.end = blockEnd(block);
  }
  for (const BlockEvent event : block.events.list()) ++one.kinds[static_cast<std::size_t>(event)];
  if (!grouped_ && damaged_.size() < kExactDamaged) {
    damaged_.push_back(one);
    return;
  }
  if (!grouped_) {
    grouped_ = true;
    for (const DamagedGroup& each : damaged_) addToGroups(each);
    damaged_.clear();
  }
  addToGroups(one);
}

// Grouped: by image offset >> groupShift_, the blocks never placed in one group
// of their own; the groups grow until there are at most kDamagedGroups.
void PictureDigest::addToGroups(const DamagedGroup& one) {
  if (!one.begin) {
    if (unplaced_) {
      merge(*unplaced_, one);
    } else {
      unplaced_ = one;
    }
    return;
  }
  const auto [at, fresh] = groups_.try_emplace(*one.begin >> groupShift_, one);
  if (!fresh) merge(at->second, one);
  while (groups_.size() > kDamagedGroups) {
    ++groupShift_;
    std::map<std::uint64_t, DamagedGroup> wider;
    for (const auto& [key, each] : groups_) {
      const auto [into, first] = wider.try_emplace(key >> 1U, each);
      if (!first) merge(into->second, each);
    }
    groups_ = std::move(wider);
  }
}

std::vector<DamagedGroup> PictureDigest::damaged() const {
  if (!grouped_) return damaged_;
  std::vector<DamagedGroup> all;
  all.reserve(groups_.size() + 1);
  for (const auto& [key, each] : groups_) all.push_back(each);
  if (unplaced_) all.push_back(*unplaced_);
  return all;
}

void PictureDigest::startImage(std::uint32_t origin, std::uint64_t length) {
  hasImage_ = true;
  origin_ = origin;
  length_ = length;
  wrapOffset_ = kAddressSpace - origin;
  seam_ = wrapOffset_ < length ? length - wrapOffset_ : length;
  lastEnd_ = 0;
  longHoles_.clear();
  columns_.clear();
  uncut_ = length;
}

std::uint64_t PictureDigest::positionOf(std::uint64_t imageOffset) const {
  if (wrapOffset_ >= length_) return imageOffset;
  return imageOffset >= wrapOffset_ ? imageOffset - wrapOffset_ : imageOffset + seam_;
}

std::uint32_t PictureDigest::addressAt(std::uint64_t position) const {
  if (wrapOffset_ >= length_) return static_cast<std::uint32_t>(origin_ + position);
  // Before the seam the image's part from address 0, after it the part from its origin.
  return position < seam_ ? static_cast<std::uint32_t>(position)
                          : static_cast<std::uint32_t>(origin_ + (position - seam_));
}

// A stretch without data between two positions, split where the image passes
// the top of the address space; those longer than the share are long holes.
void PictureDigest::noteHole(std::uint64_t begin, std::uint64_t end) {
  if (begin < seam_ && seam_ < end) {
    noteHole(begin, seam_);
    noteHole(seam_, end);
    return;
  }
  if (end > begin && (end - begin) * kLongHoleShare > length_)
    longHoles_.push_back({begin, end - begin});
}

void PictureDigest::findLongHoles(const DataRun& run) {
  const std::uint64_t begin = positionOf(run.imageOffset);
  noteHole(lastEnd_, begin);
  lastEnd_ = begin + run.length;
}

void PictureDigest::endLongHoles() {
  noteHole(lastEnd_, length_);
  std::uint64_t cut = 0;
  for (const Stretch& hole : longHoles_) cut += hole.length;
  uncut_ = length_ - cut;
  columns_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kColumns, uncut_)), Column{});
}

std::uint64_t PictureDigest::uncutOf(std::uint64_t position) const {
  std::uint64_t cut = 0;
  for (const Stretch& hole : longHoles_) {
    if (hole.begin >= position) break;
    cut += std::min(hole.length, position - hole.begin);
  }
  return position - cut;
}

void PictureDigest::addRun(const DataRun& run) {
  if (run.length == 0 || columns_.empty()) return;
  const std::uint64_t begin = positionOf(run.imageOffset);
  const std::uint64_t first = uncutOf(begin);  // runs never lie in a long hole
  const std::uint64_t count = columns_.size();
  const auto columnOf = [this, count](std::uint64_t uncut) { return uncut * count / uncut_; };
  // Column c holds the uncut positions from ceil(c * uncut_ / count).
  const auto columnStart = [this, count](std::uint64_t c) {
    return (c * uncut_ + count - 1) / count;
  };
  const std::uint64_t last = first + run.length - 1;
  for (std::uint64_t c = columnOf(first); c <= columnOf(last); ++c) {
    const std::uint64_t from = std::max(first, columnStart(c));
    const std::uint64_t to = std::min(last + 1, columnStart(c + 1));
    Column& column = columns_[static_cast<std::size_t>(c)];
    const std::uint64_t at = begin + (from - first);
    if (column.dataBytes == 0) column.firstStart = at;
    column.lastEnd = at + (to - from);
    column.dataBytes += to - from;
    if (from == first) ++column.runStarts;
  }
}

PictureDigest PictureDigest::of(const RunReport& report) {
  PictureDigest digest;
  for (const BlockRecord block : report.blocks) digest.addDamaged(block);
  if (report.image) {
    const auto origin = static_cast<std::uint32_t>(report.image->origin.value_or(0));
    digest.setImage(origin, report.image->length, [&report](auto&& each) {
      for (const DataRun& run : report.runs) each(run);
    });
  }
  return digest;
}

}  // namespace drelvik
