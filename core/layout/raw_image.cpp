// The raw image, laid out in the output file.
#include "core/layout/raw_image.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace drelvik {

bool RawImage::holdsDataInEarlierBytes(std::uint64_t offset, std::uint64_t count) const {
  const std::uint64_t end = std::min(offset + count, size_);
  // No data there only if one run of filler covers the whole range.
  auto hole = holes_.upper_bound(offset);
  if (hole == holes_.begin()) return true;
  --hole;
  return !(hole->first <= offset && end <= hole->second);
}

void RawImage::markData(std::uint64_t begin, std::uint64_t end) {
  // A block of no bytes splits no run of filler.
  if (begin >= end) return;
  auto hole = holes_.upper_bound(begin);
  if (hole != holes_.begin()) --hole;
  while (hole != holes_.end() && hole->first < end) {
    const std::uint64_t holeBegin = hole->first;
    const std::uint64_t holeEnd = hole->second;
    if (holeEnd <= begin) {
      ++hole;
      continue;
    }
    hole = holes_.erase(hole);
    if (holeBegin < begin) holes_.emplace(holeBegin, begin);
    if (end < holeEnd) {
      if (holes_.size() < kMaxHoles) hole = holes_.emplace(end, holeEnd).first;
    }
  }
}

std::uint64_t RawImage::placeElsewhere(std::uint64_t offset, BufferedInput& input,
                                       std::size_t count) {
  assert(offset <= kMaxImageSize && count <= kMaxImageSize - offset);
  if (offset > size_) {
    output_.fill(size_, offset - size_, 0xFF);
    // A hole that follows another run of filler (a block of no bytes between)
    // joins it.
    auto last = holes_.empty() ? holes_.end() : std::prev(holes_.end());
    if (last != holes_.end() && last->second == size_) {
      last->second = offset;
    } else if (holes_.size() < kMaxHoles) {
      holes_.emplace(size_, offset);
    }
    size_ = offset;
  }
  const std::uint64_t got = input.copyTo(output_, offset, count);
  if (offset < size_) markData(offset, std::min(offset + got, size_));
  size_ = std::max(size_, offset + got);
  return got;
}

}  // namespace drelvik
