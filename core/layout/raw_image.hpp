// The raw image a flash run lays out, written where it ends up: in the output
// (or in a scratch file that a format writer reads back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/run_report.hpp"
#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "core/layout/filler_map.hpp"

namespace drelvik {

// Largest image the 32-bit places of the format can describe.
inline constexpr std::uint64_t kMaxImageSize = 0x7FFFFFFF;

// What becomes of the filler in the file the image is laid out in.
enum class FillerWrites {
  All,        // every filler byte is written: the file is the raw image
  SkipLarge,  // holes too large to ride along with the blocks stay unwritten
};

// The image's bytes come only from block data and 0xFF filler. Its length is
// the furthest end any block reached: a block placed over earlier bytes
// overwrites them and never shortens the image. Image byte k goes to `file` at
// `base` + k.
class RawImage {
 public:
  explicit RawImage(OutputFile& file, std::uint64_t base = 0,
                    FillerWrites filler = FillerWrites::All)
      : file_(file), base_(base), fillerWrites_(filler) {}
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t base() const { return base_; }
  std::uint64_t fillerBytes() const { return filler_.bytes(); }
  const FillerMap& filler() const { return filler_; }

  // Whether any of the `count` bytes at `offset` came from an earlier block;
  // filler does not count.
  bool holdsDataIn(std::uint64_t offset, std::uint64_t count) const {
    if (count == 0 || offset >= size_) return false;
    return !filler_.covers(offset, std::min(offset + count, size_));
  }

  // Puts `count` bytes of block data from `input` at `offset` (offset + count
  // <= kMaxImageSize), filling the hole from the current end with 0xFF.
  // Returns how many bytes the input held.
  std::uint64_t place(std::uint64_t offset, BufferedInput& input, std::size_t count) {
    // Inline for blocks that follow one another without a gap.
    if (offset != size_) return placeElsewhere(offset, input, count);
    const std::uint64_t got = input.copyTo(file_, base_ + offset, count);
    size_ += got;
    return got;
  }

  // Calls `each(DataRun)` for every run of data, in address order, image byte k
  // lying at address (origin + k) mod 2^32: a run that would pass 0xFFFFFFFF
  // goes on at 0 as a run of its own, and those come first.
  template <typename Each>
  void forEachRun(std::uint32_t origin, Each&& each) const {
    const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;  // the image offset of address 0
    const auto run = [origin, &each](std::uint64_t begin, std::uint64_t end) {
      each(DataRun{static_cast<std::uint32_t>(origin + begin), begin, end - begin});
    };
    if (wrap < size_) {
      filler_.forEachDataRun(wrap, size_, run);
      filler_.forEachDataRun(0, wrap, run);
    } else {
      filler_.forEachDataRun(0, size_, run);
    }
  }

 private:
  std::uint64_t placeElsewhere(std::uint64_t offset, BufferedInput& input, std::size_t count);

  OutputFile& file_;
  std::uint64_t base_;
  FillerWrites fillerWrites_;
  std::uint64_t size_ = 0;
  FillerMap filler_;
};

}  // namespace drelvik
