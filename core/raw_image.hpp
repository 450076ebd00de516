// The raw image a flash run builds in memory.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "file_io.hpp"

namespace drelvik {

// Largest image the 32-bit places of the format can describe.
inline constexpr std::size_t kMaxImageSize = 0x7FFFFFFF;

// A growable byte buffer whose bytes come only from block data and 0xFF filler.
// It grows in place where the system allows (no second copy of a large image),
// and its length is the furthest end that any block reached.
class RawImage {
 public:
  RawImage() = default;
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size_}; }

  // Makes room for `count` bytes at `offset` (offset + count <= kMaxImageSize),
  // filling any hole between the current end and `offset` with 0xFF, and
  // returns where they go. Raises RunError "Out of memory" when it cannot.
  std::uint8_t* prepare(std::size_t offset, std::size_t count) {
    // Inline for the common case of a block that lands within the room there is.
    const std::size_t room = buffer_.capacity();
    if (offset <= size_ && offset < room && count <= room - offset) return buffer_.data() + offset;
    return prepareBeyondRoom(offset, count);
  }
  // Records that bytes up to `end` now hold data.
  void commit(std::size_t end) {
    assert(end <= buffer_.capacity());
    size_ = std::max(size_, end);
  }

 private:
  std::uint8_t* prepareBeyondRoom(std::size_t offset, std::size_t count);
  void reserve(std::size_t needed);

  PageBuffer buffer_;
  std::size_t size_ = 0;
};

}  // namespace drelvik
