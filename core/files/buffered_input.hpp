// Reads a stream of small headers and data parts from an InputFile front to
// back in large pieces: headers are taken where they lie in the piece, and data
// parts are lent from it to an output's gathered write, so that a piece costs
// one read and its parts about one write. A file's next piece is read on a
// thread of its own while the one before is worked through, into a second
// buffer that then takes the first one's place. An input that reads forward (a pipe)
// is read strictly front to back: nothing here moves it back or takes its size
// before its end, and a piece waits for no more bytes than the reader asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/files/file_io.hpp"
#include "core/files/side_thread.hpp"

namespace drelvik {

class BufferedInput {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20U;

  // Reads `file` from its position on, `capacity` bytes (at least 1) at a time,
  // and no more than `limit` bytes in all. The buffer's pages are taken only as
  // far as the file fills them.
  explicit BufferedInput(InputFile& file, std::size_t capacity = kDefaultCapacity,
                         std::uint64_t limit = UINT64_MAX);
  // The bytes lent last go out first: they lie in the buffer.
  ~BufferedInput();
  BufferedInput(const BufferedInput&) = delete;
  BufferedInput& operator=(const BufferedInput&) = delete;

  // Reads up to `count` bytes; fewer only at the end of the file.
  std::size_t read(void* destination, std::size_t count) {
    // Inline for the headers and tiny blocks that make up most calls.
    if (count > buffered()) return readBeyondBuffer(destination, count);
    if (count > 0) std::memcpy(destination, buffer_.get() + begin_, count);
    begin_ += count;
    return count;
  }
  // The next `count` bytes where they lie in the buffer, or nullptr when they
  // are not all there (read() them then); moves past them.
  const std::uint8_t* take(std::size_t count) {
    if (count > buffered()) return nullptr;
    const std::uint8_t* bytes = buffer_.get() + begin_;
    begin_ += count;
    return bytes;
  }
  // Moves `count` bytes to `output` at `offset`, as read() would deliver them,
  // lent from the buffer where they lie; returns how many the file held. The
  // output must outlive this input, or be handed no more lent bytes before
  // it is flushed.
  std::uint64_t copyTo(OutputFile& output, std::uint64_t offset, std::uint64_t count) {
    // Inline for the small blocks that sit in the buffer.
    if (count > buffered()) return copyBeyondBuffer(output, offset, count);
    if (count < OutputFile::kSmallestLent) {
      // Copied at once: nothing to take back.
      output.writeAt(offset, {buffer_.get() + begin_, static_cast<std::size_t>(count)});
      begin_ += static_cast<std::size_t>(count);
    } else {
      lendTo(output, offset, static_cast<std::size_t>(count));
    }
    return count;
  }
  // The bytes read ahead of the position, for a caller that takes them where
  // they lie and then skip()s past the ones it took.
  std::span<const std::uint8_t> bufferedBytes() const {
    return {buffer_.get() + begin_, buffered()};
  }
  // Moves forward by `count` bytes without handing them on.
  void skip(std::uint64_t count) {
    // Inline for a step within the buffer.
    if (count <= buffered()) {
      begin_ += static_cast<std::size_t>(count);
      return;
    }
    skipBeyondBuffer(count);
  }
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

 private:
  std::size_t readBeyondBuffer(void* destination, std::size_t count);
  void skipBeyondBuffer(std::uint64_t count);
  std::uint64_t copyBeyondBuffer(OutputFile& output, std::uint64_t offset, std::uint64_t count);
  void lendTo(OutputFile& output, std::uint64_t offset, std::size_t count) {
    if (lentTo_ != &output) takeBack();
    lentTo_ = &output;
    output.writeLent(offset, {buffer_.get() + begin_, count});
    begin_ += count;
  }
  // The output that bytes were lent to has them written: the buffer is free.
  void takeBack();
  // Reads the next piece of the file into the buffer, which is empty; false
  // at the end of the file. An input that reads forward fills it with what
  // has come once `wanted` bytes (or the piece) are there.
  bool refill(std::uint64_t wanted);
  // The piece read ahead, if one was begun, becomes the buffer, its bytes
  // counted as read; the old buffer's lent bytes must be taken back before
  // the next read into it. Returns whether one was there at the position.
  bool takeAhead();
  // Begins reading the piece behind the buffer into the spare one, where the
  // file, as sized at the start, has one.
  void startAhead();
  std::uint64_t readAhead(std::uint64_t limit);
  // Reads and drops up to `count` bytes of an input that reads forward;
  // returns how many it held.
  std::uint64_t dropForward(std::uint64_t count);
  std::size_t buffered() const { return end_ - begin_; }

  InputFile& file_;
  std::uint64_t fileSize_;
  std::size_t capacity_;
  std::uint64_t unread_;                    // of the limit
  std::unique_ptr<std::uint8_t[]> buffer_;  // left uninitialised: only read bytes are used
  // The piece read ahead: into spare_, from aheadOffset_ on, aheadGot_ bytes once read.
  std::unique_ptr<std::uint8_t[]> spare_;
  std::uint64_t aheadOffset_ = 0;
  std::size_t aheadGot_ = 0;
  bool ahead_ = false;
  SideThread reader_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  OutputFile* lentTo_ = nullptr;
};

}  // namespace drelvik
