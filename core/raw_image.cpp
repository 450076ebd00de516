// The raw image buffer. malloc/realloc rather than std::vector: large blocks are
// then moved by remapping pages, so growing never holds two copies at once.
#include "raw_image.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run_error.hpp"

namespace drelvik {

RawImage::~RawImage() { std::free(data_); }

void RawImage::reserve(std::size_t needed) {
  if (needed <= capacity_) return;
  const std::size_t doubled = std::min(std::max(needed, capacity_ * 2), kMaxImageSize);
  void* grown = std::realloc(data_, doubled);
  std::size_t granted = doubled;
  if (grown == nullptr && doubled > needed) {
    grown = std::realloc(data_, needed);
    granted = needed;
  }
  if (grown == nullptr) throw RunError(std::string(kOutOfMemory));
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = granted;
}

std::uint8_t* RawImage::prepare(std::size_t offset, std::size_t count) {
  assert(offset <= kMaxImageSize && count <= kMaxImageSize - offset);
  reserve(std::max<std::size_t>(offset + count, 1));
  if (offset > size_) {
    std::memset(data_ + size_, 0xFF, offset - size_);
    size_ = offset;
  }
  return data_ + offset;
}

void RawImage::commit(std::size_t end) {
  assert(end <= capacity_);
  size_ = std::max(size_, end);
}

}  // namespace drelvik
