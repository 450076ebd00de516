// The raw image a flash run lays out, written where it ends up: in the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#if __has_include(<memory_resource>)
#include <memory_resource>
#endif

#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"

namespace drelvik {

// Largest image the 32-bit places of the format can describe.
inline constexpr std::uint64_t kMaxImageSize = 0x7FFFFFFF;

// The image's bytes come only from block data and 0xFF filler. Its length is
// the furthest end any block reached: a block placed over earlier bytes
// overwrites them and never shortens the image.
class RawImage {
 public:
  explicit RawImage(OutputFile& output) : output_(output) {}
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::uint64_t size() const { return size_; }

  // Whether any of the `count` bytes at `offset` came from an earlier block;
  // filler does not count.
  bool holdsDataIn(std::uint64_t offset, std::uint64_t count) const {
    return count != 0 && offset < size_ && holdsDataInEarlierBytes(offset, count);
  }

  // Puts `count` bytes of block data from `input` at `offset` (offset + count
  // <= kMaxImageSize), filling the hole from the current end with 0xFF.
  // Returns how many bytes the input held.
  std::uint64_t place(std::uint64_t offset, BufferedInput& input, std::size_t count) {
    // Inline for blocks that follow one another without a gap.
    if (offset != size_) return placeElsewhere(offset, input, count);
    const std::uint64_t got = input.copyTo(output_, offset, count);
    size_ += got;
    return got;
  }

 private:
  bool holdsDataInEarlierBytes(std::uint64_t offset, std::uint64_t count) const;
  std::uint64_t placeElsewhere(std::uint64_t offset, BufferedInput& input, std::size_t count);
  void markData(std::uint64_t begin, std::uint64_t end);

  OutputFile& output_;
  std::uint64_t size_ = 0;
  // The filler's runs, begin -> end. A file of many small holes could make
  // this list grow with the file; beyond kMaxHoles further holes are not
  // listed and count as data: a later block landing there is reported as
  // overlapping.
  static constexpr std::size_t kMaxHoles = 8192;
  // Nodes come from a pool, which keeps a file of many holes from paying for
  // an allocation each; a library without memory resources (the browser
  // build's) allocates them one by one.
#if __has_include(<memory_resource>)
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<std::uint64_t, std::uint64_t> holes_{&pool_};
#else
  std::map<std::uint64_t, std::uint64_t> holes_;
#endif
};

}  // namespace drelvik
