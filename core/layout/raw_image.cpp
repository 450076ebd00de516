// The raw image, laid out in a file.
#include "core/layout/raw_image.hpp"

#include <algorithm>
#include <cassert>

namespace drelvik {

std::uint64_t RawImage::placeElsewhere(std::uint64_t offset, BufferedInput& input,
                                       std::size_t count) {
  assert(offset <= kMaxImageSize && count <= kMaxImageSize - offset);
  if (offset > size_) {
    const std::uint64_t hole = offset - size_;
    // A hole of less than a piece rides along with the blocks around it.
    if (fillerWrites_ == FillerWrites::All || hole < OutputFile::kPieceSize)
      file_.fill(base_ + size_, hole, 0xFF);
    filler_.append(size_, offset);
    size_ = offset;
  }
  const std::uint64_t got = input.copyTo(file_, base_ + offset, count);
  if (offset < size_) filler_.cut(offset, std::min(offset + got, size_));
  size_ = std::max(size_, offset + got);
  return got;
}

}  // namespace drelvik
