// Reading a block stream front to back in large pieces.
#include "core/files/buffered_input.hpp"

#include <algorithm>
#include <cassert>

namespace drelvik {
namespace {

std::size_t atMost(std::uint64_t count, std::size_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
}

}  // namespace

BufferedInput::BufferedInput(InputFile& file, std::size_t capacity, std::uint64_t limit)
    : file_(file),
      fileSize_(file.size()),
      capacity_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(limit, 1, std::max<std::size_t>(capacity, 1)))),
      unread_(limit),
      buffer_(new std::uint8_t[capacity_]) {}

BufferedInput::~BufferedInput() {
  takeBack();
  reader_.wait();
}

void BufferedInput::takeBack() {
  if (lentTo_ != nullptr) lentTo_->flush();
  lentTo_ = nullptr;
}

bool BufferedInput::refill(std::uint64_t wanted) {
  takeBack();
  if (!takeAhead()) {
    begin_ = 0;
    const std::size_t most = atMost(unread_, capacity_);
    // A file fills the piece; a pipe's writer is not waited on beyond what was asked for.
    end_ = file_.readAtLeast(buffer_.get(), atMost(wanted, most), most);
    unread_ -= end_;
  }
  // The bytes lent from the spare buffer went out with takeBack().
  if (end_ > 0) startAhead();
  return end_ > 0;
}

bool BufferedInput::takeAhead() {
  if (!ahead_) return false;
  reader_.wait();
  ahead_ = false;
  // Every move of the position takes the piece first: it follows the buffer's bytes.
  assert(aheadOffset_ == file_.position());
  std::swap(buffer_, spare_);
  begin_ = 0;
  end_ = aheadGot_;
  unread_ -= aheadGot_;
  file_.seekBy(static_cast<std::int64_t>(aheadGot_));
  return true;
}

void BufferedInput::startAhead() {
  if (!file_.seekable()) return;
  const std::uint64_t at = file_.position();
  const std::size_t count =
      atMost(std::min(unread_, fileSize_ - std::min(at, fileSize_)), capacity_);
  if (count == 0) return;
  if (!spare_) spare_.reset(new std::uint8_t[capacity_]);
  aheadOffset_ = at;
  aheadGot_ = 0;
  ahead_ =
      reader_.start([this, at, count] { aheadGot_ = file_.readAtOffset(at, spare_.get(), count); });
}

std::uint64_t BufferedInput::readAhead(std::uint64_t limit) {
  const std::uint64_t wanted = std::min(limit, buffered() + unread_);
  if (buffered() >= wanted) return wanted;
  // The bytes lent from the buffer go out before any of it is moved or read into.
  takeBack();
  if (wanted > capacity_) {
    // Only a buffer made smaller than a block takes this.
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[static_cast<std::size_t>(wanted)]);
    std::memcpy(larger.get(), buffer_.get() + begin_, buffered());
    buffer_ = std::move(larger);
    capacity_ = static_cast<std::size_t>(wanted);
    end_ -= begin_;
    begin_ = 0;
  } else if (capacity_ - begin_ < wanted) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got =
      file_.readAtLeast(buffer_.get() + end_, static_cast<std::size_t>(begin_ + wanted - end_),
                        atMost(unread_, capacity_ - end_));
  end_ += got;
  unread_ -= got;
  return std::min<std::uint64_t>(buffered(), limit);
}

std::uint64_t BufferedInput::dropForward(std::uint64_t count) {
  std::uint64_t done = 0;
  while (done < count && (buffered() > 0 || refill(count - done))) {
    const std::size_t step = atMost(count - done, buffered());
    begin_ += step;
    done += step;
  }
  return done;
}

std::size_t BufferedInput::readBeyondBuffer(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count && (buffered() > 0 || refill(count - done))) {
    const std::size_t step = std::min(count - done, buffered());
    std::memcpy(out + done, buffer_.get() + begin_, step);
    begin_ += step;
    done += step;
  }
  return done;
}

std::uint64_t BufferedInput::copyBeyondBuffer(OutputFile& output, std::uint64_t offset,
                                              std::uint64_t count) {
  if (!output.takesBytes()) {
    // A map of the file, or an output that failed: the bytes are counted, not
    // read, where the file's size tells how many there are.
    if (!file_.seekable()) return dropForward(count);
    std::uint64_t held = remainingUpTo(count);
    if (held > buffered()) held = buffered() + std::min(held - buffered(), unread_);
    skip(held);
    return held;
  }
  std::uint64_t done = 0;
  while (done < count && (buffered() > 0 || refill(count - done))) {
    const std::size_t step = atMost(count - done, buffered());
    lendTo(output, offset + done, step);
    done += step;
  }
  return done;
}

void BufferedInput::skipBeyondBuffer(std::uint64_t count) {
  // A pipe moves on by reading.
  if (!file_.seekable()) {
    dropForward(count);
    return;
  }
  count -= buffered();
  begin_ = end_ = 0;
  // Into the piece read ahead, or past it.
  if (ahead_) {
    if (takeAhead() && count <= buffered()) {
      begin_ = static_cast<std::size_t>(count);
      return;
    }
    count -= buffered();
    begin_ = end_ = 0;
  }
  unread_ -= std::min(unread_, count);
  while (count > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, INT64_MAX);
    file_.seekBy(static_cast<std::int64_t>(step));
    count -= step;
  }
}

}  // namespace drelvik
