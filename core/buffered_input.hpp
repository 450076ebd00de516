// Reads a stream of small headers and large data parts from an InputFile with
// few system calls: small reads come from a buffer, large ones go straight to
// their destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_io.hpp"

namespace drelvik {

class BufferedInput {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 10U;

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
  // Moves forward by `count` bytes without reading them.
  void skip(std::uint64_t count);
  // Offset in the file of the next byte to be read.
  std::uint64_t position() const { return file_.position() - buffered(); }
  // Bytes between the position and the end of the file (as sized at the start).
  std::uint64_t remaining() const {
    const std::uint64_t here = position();
    return here < fileSize_ ? fileSize_ - here : 0;
  }

 private:
  std::size_t readBeyondBuffer(void* destination, std::size_t count);
  std::size_t buffered() const { return end_ - begin_; }

  InputFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t fileSize_;
  // After a large read the next small one is likely the header of another large
  // part: fetching only what it asks keeps that part out of the buffer. A large
  // read brings this much behind it, room for that header and a little more.
  static constexpr std::size_t kLookAhead = 64;
  bool lastReadWasDirect_ = false;
};

}  // namespace drelvik
