// Buffered reading of a block stream.
#include "core/files/buffered_input.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace drelvik {

BufferedInput::BufferedInput(InputFile& file, std::size_t capacity)
    : file_(file), buffer_(capacity), fileSize_(file.size()) {}

void BufferedInput::refill(std::size_t wanted) {
  const std::size_t ask = lastReadWasDirect_ ? wanted : buffer_.size();
  lastReadWasDirect_ = false;
  begin_ = 0;
  // An input that reads forward is not waited on beyond what was asked for.
  end_ = file_.readAtLeast(buffer_.data(), wanted, ask);
}

std::uint64_t BufferedInput::readAhead(std::uint64_t limit) {
  if (buffered() >= limit) return limit;
  const auto wanted = static_cast<std::size_t>(limit);
  // The bytes still to come go to the front, with room for the rest behind them.
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  end_ += file_.readAtLeast(buffer_.data() + end_, wanted - end_, buffer_.size() - end_);
  return std::min<std::uint64_t>(buffered(), limit);
}

std::uint64_t BufferedInput::sizeAtEnd() {
  if (file_.seekable() || file_.sizeKnown()) return file_.size();
  begin_ = end_ = 0;
  while (!file_.sizeKnown()) file_.seekBy(std::int64_t{1} << 30U);
  return file_.size();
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

  if (!file_.seekable()) return done + copyForward(output, offset + done, rest);
  if (isLarge(rest)) {
    lastReadWasDirect_ = true;
    const std::uint64_t got = output.copyFrom(file_, file_.position(), offset + done, rest);
    file_.seekBy(static_cast<std::int64_t>(got));
    return done + got;
  }
  refill(rest);
  const std::size_t taken = std::min(rest, end_);
  output.writeAt(offset + done, std::span<const std::uint8_t>(buffer_.data(), taken));
  begin_ = taken;
  return done + taken;
}

// The buffer is empty: the part goes through it, piece by piece.
std::uint64_t BufferedInput::copyForward(OutputFile& output, std::uint64_t offset,
                                         std::size_t count) {
  // A part larger than the output's gather buffer goes in pieces larger than it,
  // which the output writes as they stand (a loader's payload, 1 MiB a piece).
  constexpr std::size_t kStreamPiece = std::size_t{1} << 20U;
  if (buffer_.size() < kLargeRequest) buffer_.resize(kLargeRequest);
  if (count > buffer_.size() && buffer_.size() < kStreamPiece) buffer_.resize(kStreamPiece);
  std::uint64_t done = 0;
  while (done < count) {
    const auto step =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer_.size()));
    begin_ = 0;
    end_ = file_.readAtLeast(buffer_.data(), step, buffer_.size());
    const std::size_t taken = std::min(step, end_);
    output.writeAt(offset + done, std::span<const std::uint8_t>(buffer_.data(), taken));
    begin_ = taken;
    done += taken;
    if (taken < step) break;
  }
  return done;
}

void BufferedInput::skip(std::uint64_t count) {
  if (count <= buffered()) {
    begin_ += static_cast<std::size_t>(count);
    return;
  }
  count -= buffered();
  begin_ = end_ = 0;
  while (count > 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, INT64_MAX);
    file_.seekBy(static_cast<std::int64_t>(step));
    count -= step;
  }
}

}  // namespace drelvik
