// Buffered reading of a block stream.
#include "buffered_input.hpp"

#include <algorithm>
#include <cstring>

namespace drelvik {

// Hands out bytes from the window between begin_ and end_, and turns to the file once that runs
// out. The file's own position is ahead of the reader's by the window's size, so each file access
// must leave the window matching it, or position() goes wrong.
BufferedInput::BufferedInput(InputFile& file, std::size_t capacity)
    : file_(file), buffer_(capacity), fileSize_(file.size()) {}

std::size_t BufferedInput::readBeyondBuffer(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = std::min(count, buffered());
  if (done > 0) std::memcpy(out, buffer_.data() + begin_, done);
  begin_ += done;
  const std::size_t rest = count - done;
  if (rest == 0) return done;

  if (buffer_.empty()) return done + file_.read(out + done, rest);
  if (rest >= buffer_.size() / 4) {
    // Straight to the destination; the next header rides along into the
    // buffer in the same request.
    lastReadWasDirect_ = true;
    const std::size_t lookAhead = std::min(kLookAhead, buffer_.size());
    const std::size_t got = file_.read(out + done, rest, buffer_.data(), lookAhead);
    begin_ = 0;
    // With rest 20000, a result of 20030 leaves 30 bytes buffered; 19000 means the file ended
    // early and leaves none.
    end_ = got > rest ? got - rest : 0;
    return done + std::min(got, rest);
  }
  const std::size_t ask = lastReadWasDirect_ ? rest : buffer_.size();
  lastReadWasDirect_ = false;
  begin_ = 0;
  end_ = file_.read(buffer_.data(), ask);
  const std::size_t taken = std::min(rest, end_);
  std::memcpy(out + done, buffer_.data(), taken);
  begin_ = taken;
  return done + taken;
}

void BufferedInput::skip(std::uint64_t count) {
  if (count <= buffered()) {
    begin_ += static_cast<std::size_t>(count);
    return;
  }
  // The file is already past the buffered bytes: with 100 buffered, skipping 500 seeks only 400.
  count -= buffered();
  begin_ = end_ = 0;
  while (count > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, INT64_MAX);
    file_.seekBy(static_cast<std::int64_t>(step));
    count -= step;
  }
}

}  // namespace drelvik
