// The raw image, laid out in a file.
#include "core/layout/raw_image.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/base/run_error.hpp"

namespace drelvik {
namespace {

// Copies `count` written bytes of `from` at `fromOffset` to `to` at `toOffset`.
// Into a file that failed already nothing goes (its commit raises its error);
// bytes that cannot be read back from `from` end the run with its error.
void copyWritten(OutputFile& from, std::uint64_t fromOffset, OutputFile& to, std::uint64_t toOffset,
                 std::uint64_t count, std::uint8_t* buffer, ProgressTicker* progress) {
  for (std::uint64_t done = 0; done < count;) {
    if (progress != nullptr) progress->beat();
    const auto step =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, OutputFile::kPieceSize));
    if (from.readBack(fromOffset + done, buffer, step) != step) {
      if (to.failed()) return;
      from.throwIfFailed();
      throw RunError(
          fileErrorText("Cannot write file", from.path(), "The image could not be read back"));
    }
    to.writeAt(toOffset + done, {buffer, step});
    done += step;
  }
}

}  // namespace

std::uint64_t RawImage::placeElsewhere(std::uint64_t offset, BufferedInput& input,
                                       std::size_t count) {
  assert(offset <= kMaxImageSize && count <= kMaxImageSize - offset);
  if (stream_ != nullptr) {
    if (offset >= size_ && offset + count <= wrap_) return placeInStream(offset, input, count);
    // Back, or past 0xFFFFFFFF: from here on the image is laid out in the file.
    std::exchange(stream_, nullptr)->giveBack(*into_, delta_, origin_);
  }
  // Packed, a block that lands before the last run would move every byte behind
  // it: the image is spread out instead, once.
  if (layout_ == ImageLayout::Packed && !spread_ && offset < lastRun_) spreadOut();
  if (offset > size_) {
    const std::uint64_t hole = offset - size_;
    // A hole of less than a piece rides along with the blocks around it.
    if (layout_ == ImageLayout::Whole ||
        (layout_ == ImageLayout::Sparse && hole < OutputFile::kPieceSize))
      file_.fill(base_ + size_, hole, 0xFF);
    filler_.append(size_, offset);
    if (layout_ == ImageLayout::Packed && !spread_) {
      delta_ -= hole;
      lastRun_ = offset;
    }
    size_ = offset;
  }
  const std::uint64_t got = input.copyTo(*into_, offset + delta_, count);
  if (offset < size_) filler_.cut(offset, std::min(offset + got, size_));
  size_ = std::max(size_, offset + got);
  return got;
}

std::uint64_t RawImage::placeInStream(std::uint64_t offset, BufferedInput& input,
                                      std::size_t count) {
  if (offset > size_) {
    stream_->endRun();
    filler_.append(size_, offset);
    size_ = offset;
  }
  // Where the bytes lie in the input's piece, or, across two pieces, copied.
  static constexpr std::size_t kStep = std::size_t{64} << 10U;
  std::uint64_t got = 0;
  while (got < count) {
    const std::size_t want = std::min<std::size_t>(count - static_cast<std::size_t>(got), kStep);
    const std::uint8_t* bytes = input.take(want);
    std::size_t held = want;
    if (bytes == nullptr) {
      if (!streamBuffer_) streamBuffer_.reset(new std::uint8_t[kStep]);
      held = input.read(streamBuffer_.get(), want);
      bytes = streamBuffer_.get();
    }
    if (held > 0) stream_->data(static_cast<std::uint32_t>(origin_ + offset + got), bytes, held);
    got += held;
    if (held < want) break;
  }
  size_ = offset + got;
  return got;
}

void RawImage::spreadOut() {
  spread_ = OutputFile::newScratchFor(file_);
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[OutputFile::kPieceSize]);
  std::uint64_t at = base_;
  filler_.forEachDataRun(0, size_, [&](std::uint64_t begin, std::uint64_t end) {
    copyWritten(file_, at, *spread_, begin, end - begin, buffer.get(), nullptr);
    at += end - begin;
  });
  into_ = spread_.get();
  delta_ = 0;
}

void RawImage::finish(ProgressTicker& progress) {
  if (!spread_) return;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[OutputFile::kPieceSize]);
  std::uint64_t at = base_;
  filler_.forEachDataRun(0, size_, [&](std::uint64_t begin, std::uint64_t end) {
    copyWritten(*spread_, begin, file_, at, end - begin, buffer.get(), &progress);
    at += end - begin;
  });
  into_ = &file_;
  spread_.reset();
}

}  // namespace drelvik
