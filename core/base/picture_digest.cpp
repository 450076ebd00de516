// The picture's digest of a run: long holes, columns of data, damaged blocks.
#include <algorithm>
#include <map>
#include <utility>

#include "core/base/picture_digest.hpp"
#include "core/base/run_report.hpp"

namespace drelvik {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32U;

std::uint64_t blockEnd(const BlockRecord& block) { return *block.imageOffset + block.size; }

}  // namespace

void mergeDamaged(DamagedGroup& into, const DamagedGroup& from) {
  into.firstNumber = std::min(into.firstNumber, from.firstNumber);
  into.lastNumber = std::max(into.lastNumber, from.lastNumber);
  into.count += from.count;
  if (into.begin && from.begin) {
    into.begin = std::min(*into.begin, *from.begin);
    into.end = std::max(into.end, from.end);
  }
  for (std::size_t k = 0; k < kBlockEventKinds; ++k) into.kinds[k] += from.kinds[k];
}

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
  for (const BlockEvent event : block.events.list()) {
    ++one.kinds[static_cast<std::size_t>(event)];
    ++damagedKinds_[static_cast<std::size_t>(event)];
  }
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
      mergeDamaged(*unplaced_, one);
    } else {
      unplaced_ = one;
    }
    return;
  }
  const auto [at, fresh] = groups_.try_emplace(*one.begin >> groupShift_, one);
  if (!fresh) mergeDamaged(at->second, one);
  while (groups_.size() > kDamagedGroups) {
    ++groupShift_;
    std::map<std::uint64_t, DamagedGroup> wider;
    for (const auto& [key, each] : groups_) {
      const auto [into, first] = wider.try_emplace(key >> 1U, each);
      if (!first) mergeDamaged(into->second, each);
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
  breaks_.clear();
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
  // The stretches between long holes and the top of the address space each get
  // their share of the columns, so that no column holds data from both sides of
  // a break.
  breaks_ = longHoles_;
  if (seam_ < length_) breaks_.push_back({seam_, 0});
  std::sort(breaks_.begin(), breaks_.end(), [](const Stretch& a, const Stretch& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.length < b.length;
  });
  segments_.clear();
  const std::uint64_t total = std::min<std::uint64_t>(kColumns, uncut_);
  std::size_t columns = 0;
  const auto segment = [&](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    const std::uint64_t share =
        std::clamp<std::uint64_t>((to - from) * total / uncut_, 1, to - from);
    segments_.push_back({from, to, columns, static_cast<std::size_t>(share)});
    columns += static_cast<std::size_t>(share);
  };
  std::uint64_t from = 0;
  for (const Stretch& each : breaks_) {
    segment(from, each.begin);
    from = std::max(from, each.begin + each.length);
  }
  segment(from, length_);
  columns_.assign(columns, Column{});
}

void PictureDigest::addRun(const DataRun& run) {
  if (run.length == 0 || segments_.empty()) return;
  const std::uint64_t begin = positionOf(run.imageOffset);
  // Runs never cross a break: the one segment that holds the run's start holds it all.
  const auto after =
      std::upper_bound(segments_.begin(), segments_.end(), begin,
                       [](std::uint64_t at, const Segment& each) { return at < each.begin; });
  const Segment& segment = *std::prev(after);
  const std::uint64_t length = segment.end - segment.begin;
  const std::uint64_t count = segment.columns;
  const auto columnOf = [&](std::uint64_t at) { return (at - segment.begin) * count / length; };
  // Column c of the segment holds the positions from ceil(c * length / count) on.
  const auto columnStart = [&](std::uint64_t c) {
    return segment.begin + (c * length + count - 1) / count;
  };
  const std::uint64_t last = begin + run.length - 1;
  for (std::uint64_t c = columnOf(begin); c <= columnOf(last); ++c) {
    const std::uint64_t from = std::max(begin, columnStart(c));
    const std::uint64_t to = std::min(last + 1, columnStart(c + 1));
    Column& column = columns_[segment.firstColumn + static_cast<std::size_t>(c)];
    if (column.dataBytes == 0) column.firstStart = from;
    column.lastEnd = to;
    column.dataBytes += to - from;
    if (from == begin) ++column.runStarts;
  }
}

PictureDigest PictureDigest::of(const RunReport& report) {
  PictureDigest digest;
  for (const BlockRecord block : report.blocks) digest.addDamaged(block);
  if (report.image) {
    const auto origin = unsignedAddress(report.image->origin.value_or(0));
    digest.setImage(origin, report.image->length, [&report](auto&& each) {
      for (const DataRun& run : report.runs) each(run);
    });
  }
  return digest;
}

}  // namespace drelvik
