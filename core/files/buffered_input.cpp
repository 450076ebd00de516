// Buffered reading of a block stream.
#include "core/files/buffered_input.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace drelvik {

// Handles requests that run past the buffered bytes. What the buffer still holds goes out first;
// then a large rest moves directly from the file, while a small one refills the buffer and is
// served from its front. The file's position always matches end_, which is what lets position()
// subtract the unread bytes.
BufferedInput::BufferedInput(InputFile& file, std::size_t capacity)
    : file_(file), buffer_(capacity), fileSize_(file.size()) {}

void BufferedInput::refill(std::size_t wanted) {
  // `wanted` fits the buffer, because isLarge has already turned away anything from a quarter of
  // its size up. A capacity of 0 makes every request large, so it never gets here.
  const std::size_t ask = lastReadWasDirect_ ? wanted : buffer_.size();
  lastReadWasDirect_ = false;
  begin_ = 0;
  end_ = file_.read(buffer_.data(), ask);
}

std::size_t BufferedInput::readBeyondBuffer(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = std::min(count, buffered());
  if (done > 0) std::memcpy(out, buffer_.data() + begin_, done);
  begin_ += done;
  const std::size_t rest = count - done;
  if (rest == 0) return done;

  if (isLarge(rest)) {
    lastReadWasDirect_ = true;
    return done + file_.read(out + done, rest);
  }
  refill(rest);
  const std::size_t taken = std::min(rest, end_);
  std::memcpy(out + done, buffer_.data(), taken);
  begin_ = taken;
  return done + taken;
}

std::uint64_t BufferedInput::copyBeyondBuffer(OutputFile& output, std::uint64_t offset,
                                              std::size_t count) {
  std::size_t done = std::min(count, buffered());
  output.writeAt(offset, std::span<const std::uint8_t>(buffer_.data() + begin_, done));
  begin_ += done;
  const std::size_t rest = count - done;
  if (rest == 0) return done;

  if (isLarge(rest)) {
    lastReadWasDirect_ = true;
    const std::uint64_t got = output.copyFrom(file_, file_.position(), offset + done, rest);
    // copyFrom takes the input as const and an explicit offset, so the position is advanced here
    // by what was actually copied.
    file_.seekBy(static_cast<std::int64_t>(got));
    return done + got;
  }
  refill(rest);
  const std::size_t taken = std::min(rest, end_);
  output.writeAt(offset + done, std::span<const std::uint8_t>(buffer_.data(), taken));
  begin_ = taken;
  return done + taken;
}

void BufferedInput::skip(std::uint64_t count) {
  if (count <= buffered()) {
    begin_ += static_cast<std::size_t>(count);
    return;
  }
  count -= buffered();
  // Dropping the buffer already skips its unread bytes, as the file stands behind them; only the
  // remainder needs seeking.
  begin_ = end_ = 0;
  while (count > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, INT64_MAX);
    file_.seekBy(static_cast<std::int64_t>(step));
    count -= step;
  }
}

}  // namespace drelvik
