// The raw image a flash run lays out, written where it ends up: in the output
// (or in a scratch file that a format writer reads back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/base/run_report.hpp"
#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/layout/filler_map.hpp"

namespace drelvik {

// Largest image the 32-bit places of the format can describe.
inline constexpr std::uint64_t kMaxImageSize = 0x7FFFFFFF;

// How the image's bytes lie in the file it is laid out in.
enum class ImageLayout {
  Whole,   // every filler byte is written: the file is the raw image
  Sparse,  // holes too large to ride along with the blocks stay unwritten
  Packed,  // the data only, run after run in image order: holes take no room
};

// Takes an image's data in address order, as a layout places them, for as long
// as every block lands at or behind the image's end and no address passes
// 0xFFFFFFFF (see RawImage::streamTo).
class ImageStream {
 public:
  // `count` bytes at `address`, right behind the ones given last unless a run
  // ended in between.
  virtual void data(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) = 0;
  // The run of data given so far ends: a hole, or the image's end, follows.
  virtual void endRun() = 0;
  // The layout goes back: every byte given so far goes to `file` at `base` +
  // its image offset (address - `origin`), and the stream starts over.
  virtual void giveBack(OutputFile& file, std::uint64_t base, std::uint32_t origin) = 0;

 protected:
  ImageStream() = default;
  ~ImageStream() = default;
  ImageStream(const ImageStream&) = default;
  ImageStream& operator=(const ImageStream&) = default;
};

// The image's bytes come only from block data and 0xFF filler. Its length is
// the furthest end any block reached: a block placed over earlier bytes
// overwrites them and never shortens the image. Laid out Whole or Sparse,
// image byte k goes to `file` at `base` + k; Packed, a run's bytes go to `file`
// from `base` + the data bytes in front of it in the image (see forEachPlacedRun).
class RawImage {
 public:
  explicit RawImage(OutputFile& file, std::uint64_t base = 0,
                    ImageLayout layout = ImageLayout::Whole)
      : file_(file), into_(&file), base_(base), delta_(base), layout_(layout) {}
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;

  std::uint64_t size() const { return size_; }
  std::uint64_t base() const { return base_; }
  std::uint64_t fillerBytes() const { return filler_.bytes(); }
  std::uint64_t dataBytes() const { return size_ - filler_.bytes(); }
  const FillerMap& filler() const { return filler_; }

  // Whether any of the `count` bytes at `offset` came from an earlier block;
  // filler does not count.
  bool holdsDataIn(std::uint64_t offset, std::uint64_t count) const {
    if (count == 0 || offset >= size_) return false;
    return !filler_.covers(offset, std::min(offset + count, size_));
  }

  // The first block's address, where image byte 0 lies.
  void startsAt(std::uint32_t origin) {
    origin_ = origin;
    wrap_ = (std::uint64_t{1} << 32U) - origin;
  }
  // Hands the data to `stream` instead of the file for as long as the blocks go
  // up in address without overlap and the image does not pass 0xFFFFFFFF; at
  // the first block that does not, the stream gives back what it was handed,
  // and the layout goes on in the file. For a layout that has placed nothing yet.
  void streamTo(ImageStream* stream) { stream_ = stream; }
  // Whether every byte went to the stream.
  bool streamed() const { return stream_ != nullptr; }

  // Puts `count` bytes of block data from `input` at `offset` (offset + count
  // <= kMaxImageSize), filling the hole from the current end with 0xFF.
  // Returns how many bytes the input held.
  std::uint64_t place(std::uint64_t offset, BufferedInput& input, std::size_t count) {
    // Inline for blocks that follow one another without a gap.
    if (offset != size_ || stream_ != nullptr) return placeElsewhere(offset, input, count);
    const std::uint64_t got = input.copyTo(*into_, offset + delta_, count);
    size_ += got;
    return got;
  }

  // Room at the image's end in the file's gathered bytes, for a layout that
  // puts small blocks and the filler between them there itself: a whole image,
  // written where it ends up. Empty where that is not so.
  std::span<std::uint8_t> roomAtEnd() {
    if (layout_ != ImageLayout::Whole || stream_ != nullptr) return {};
    return into_->roomAt(size_ + delta_);
  }
  // The first `count` bytes of roomAtEnd()'s room hold the image's next bytes:
  // block data, and the filler noted with noteFiller().
  void tookIn(std::size_t count) {
    into_->tookIn(count);
    size_ += count;
  }
  void noteFiller(std::uint64_t begin, std::uint64_t end) { filler_.append(begin, end); }

  // Ends the layout: a packed image whose blocks went back was spread out in a
  // scratch file; its runs now go to their places in the file. Raises RunError
  // when the scratch file cannot be read back.
  void finish(ProgressTicker& progress);

  // Calls `each(DataRun)` for every run of data, in address order, image byte k
  // lying at address (origin + k) mod 2^32: a run that would pass 0xFFFFFFFF
  // goes on at 0 as a run of its own, and those come first.
  template <typename Each>
  void forEachRun(std::uint32_t origin, Each&& each) const {
    forEachPlacedRun(origin, [&each](const DataRun& run, std::uint64_t) { each(run); });
  }

  // As forEachRun, with `each(DataRun, fileOffset)`: where the run's first byte
  // lies in the file once the layout is finished.
  template <typename Each>
  void forEachPlacedRun(std::uint32_t origin, Each&& each) const {
    const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;  // the image offset of address 0
    const bool packed = layout_ == ImageLayout::Packed;
    std::uint64_t at = base_;
    const auto run = [origin, packed, &at, this, &each](std::uint64_t begin, std::uint64_t end) {
      each(DataRun{static_cast<std::uint32_t>(origin + begin), begin, end - begin},
           packed ? at : base_ + begin);
      at += end - begin;
    };
    if (wrap < size_) {
      // The runs from address 0 come first, but lie in the file behind the
      // image's first part, [0, wrap).
      filler_.forEachDataRun(0, wrap,
                             [&at](std::uint64_t begin, std::uint64_t end) { at += end - begin; });
      filler_.forEachDataRun(wrap, size_, run);
      at = base_;
      filler_.forEachDataRun(0, wrap, run);
    } else {
      filler_.forEachDataRun(0, size_, run);
    }
  }

 private:
  std::uint64_t placeElsewhere(std::uint64_t offset, BufferedInput& input, std::size_t count);
  std::uint64_t placeInStream(std::uint64_t offset, BufferedInput& input, std::size_t count);
  // A packed image whose next block goes back before its last run: the runs so
  // far are copied to a scratch file at their image offsets, where the rest of
  // the layout goes.
  void spreadOut();

  OutputFile& file_;
  OutputFile* into_;  // where block data go: the file, or the scratch file
  std::uint64_t base_;
  // File offset minus image offset of the bytes at and behind lastRun_
  // (modulo 2^64: Packed, it falls by every hole).
  std::uint64_t delta_;
  ImageLayout layout_;
  std::uint64_t size_ = 0;
  std::uint64_t lastRun_ = 0;  // Packed: where the last run of data begins
  FillerMap filler_;
  std::unique_ptr<OutputFile> spread_;  // Packed, once a block went back
  std::uint32_t origin_ = 0;
  std::uint64_t wrap_ = std::uint64_t{1} << 32U;  // the image offset of address 0
  ImageStream* stream_ = nullptr;
  std::unique_ptr<std::uint8_t[]> streamBuffer_;  // a block's data that lie across two pieces
};

}  // namespace drelvik
