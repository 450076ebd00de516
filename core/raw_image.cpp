// The raw image buffer. It lives in a PageBuffer: large pages make building a
// big image cheap, and where the system can move pages, growing it never holds
// two copies of the image at once.
#include "raw_image.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "run_error.hpp"

namespace drelvik {

void RawImage::reserve(std::size_t needed) {
  if (needed <= buffer_.capacity()) return;
  // Doubling costs only address space: pages are backed when first written.
  const std::size_t doubled = std::min(std::max(needed, buffer_.capacity() * 2), kMaxImageSize);
  if (!buffer_.resize(doubled) && !buffer_.resize(needed))
    throw RunError(std::string(kOutOfMemory));
}

std::uint8_t* RawImage::prepareBeyondRoom(std::size_t offset, std::size_t count) {
  assert(offset <= kMaxImageSize && count <= kMaxImageSize - offset);
  reserve(std::max<std::size_t>(offset + count, 1));
  if (offset > size_) {
    std::memset(buffer_.data() + size_, 0xFF, offset - size_);
    size_ = offset;
  }
  return buffer_.data() + offset;
}

}  // namespace drelvik
