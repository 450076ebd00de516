// Reads a stream of small headers and data parts from an InputFile with few
// system calls: small reads come from a buffer, large data parts go from the
// file to their place in an output without passing through it. An input that
// reads forward (a pipe) goes through the buffer only, strictly front to back:
// nothing here moves it back or takes its size before its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/files/file_io.hpp"

namespace drelvik {

class BufferedInput {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{256} << 10U;
  // Requests of this size or more (or a quarter of a smaller buffer) bypass it.
  static constexpr std::size_t kLargeRequest = std::size_t{16} << 10U;

  // A capacity of 0 reads every request straight from the file.
  explicit BufferedInput(InputFile& file, std::size_t capacity = kDefaultCapacity);

  // Reads up to `count` bytes; fewer only at the end of the file.
  std::size_t read(void* destination, std::size_t count) {
    // Inline for the headers and tiny blocks that make up most calls.
    if (count > buffered()) return readBeyondBuffer(destination, count);
    if (count > 0) std::memcpy(destination, buffer_.data() + begin_, count);
    begin_ += count;
    return count;
  }
  // The next `count` bytes where they lie in the buffer, or nullptr when they
  // are not all there (read() them then); moves past them.
  const std::uint8_t* take(std::size_t count) {
    if (count > buffered()) return nullptr;
    const std::uint8_t* bytes = buffer_.data() + begin_;
    begin_ += count;
    return bytes;
  }
  // Moves `count` bytes to `output` at `offset`, as read() would deliver them;
  // returns how many the file held.
  std::uint64_t copyTo(OutputFile& output, std::uint64_t offset, std::size_t count) {
    // Inline for the small blocks that sit in the buffer.
    if (count > buffered()) return copyBeyondBuffer(output, offset, count);
    output.writeAt(offset, {buffer_.data() + begin_, count});
    begin_ += count;
    return count;
  }
  // Moves forward by `count` bytes without reading them.
  void skip(std::uint64_t count);
  // The file offset of the next byte.
  std::uint64_t position() const { return file_.position() - buffered(); }
  // Bytes between the position and the end of the file (as sized at the start),
  // but at most `limit`: an input that reads forward reads ahead into the
  // buffer for them, as far as `limit` or its end and no further.
  std::uint64_t remainingUpTo(std::uint64_t limit) {
    if (!file_.seekable()) return readAhead(limit);
    const std::uint64_t at = position();
    return at < fileSize_ ? std::min(fileSize_ - at, limit) : 0;
  }
  // The input's size; an input that reads forward is read to its end for it,
  // and stands there.
  std::uint64_t sizeAtEnd();

 private:
  std::size_t readBeyondBuffer(void* destination, std::size_t count);
  std::uint64_t copyBeyondBuffer(OutputFile& output, std::uint64_t offset, std::size_t count);
  // Refills the buffer for a small request of `wanted` bytes.
  void refill(std::size_t wanted);
  std::uint64_t readAhead(std::uint64_t limit);
  std::uint64_t copyForward(OutputFile& output, std::uint64_t offset, std::size_t count);
  bool isLarge(std::size_t count) const {
    return count >= std::min(buffer_.size() / 4, kLargeRequest);
  }
  std::size_t buffered() const { return end_ - begin_; }

  InputFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t fileSize_;
  // After a large part the next small read is likely the header of another
  // large part: fetching only what it asks keeps that part out of the buffer.
  bool lastReadWasDirect_ = false;
};

}  // namespace drelvik
