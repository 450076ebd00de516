// The file layer: the input opened for reading and outputs replaced whole.
// One interface; the policy lives in output_file.cpp, the system's primitives
// in file_io_posix.cpp and file_io_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/side_thread.hpp"

namespace drelvik {

namespace platform {
struct WritePiece;
}

// The input of a run, opened for reading while other writers are kept out
// where the system can do that. Reads never raise errors: a failed or short read
// simply delivers fewer bytes.
//
// A file or a block device is read at any position and knows its size from
// the start. A pipe, a FIFO or a terminal reads strictly forward: its position
// only moves on, a move forward reads the bytes it passes, and it learns its
// size only when a read meets its end (sizeKnown()). Whoever reads it must
// never move back and never take its size before its end.
class InputFile {
 public:
  // Raises RunError "Cannot open file "<full path>". <reason>" on failure. A
  // FIFO is waited on until a writer opens it, as any reader of one waits.
  static InputFile open(const std::string& path);
  // The process's standard input, read forward from where it stands, whatever
  // it is; its path is "-". Raises RunError "Cannot read standard input.
  // <reason>" when there is none.
  static InputFile standardInput();

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  const std::string& path() const { return path_; }
  // Whether reads may be made at any position (a file, a block device).
  bool seekable() const { return seekable_; }
  // Whether size() is the input's size: from the start for a seekable input,
  // once a read has met the end for one that reads forward.
  bool sizeKnown() const { return seekable_ || ended_; }
  // The size when it was opened (a block device's real size); for an input
  // that reads forward, 0 until sizeKnown().
  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  // Reads up to `count` bytes at the position; returns how many arrived.
  std::size_t read(void* destination, std::size_t count) {
    return readAtLeast(destination, count, count);
  }
  // Reads up to `most` bytes at the position, and returns as soon as `least`
  // of them arrived (a seekable input always reads `most` where it has them);
  // fewer than `least` only at the end.
  std::size_t readAtLeast(void* destination, std::size_t least, std::size_t most);
  // Reads up to `count` bytes at `offset` of an input read at any position,
  // leaving the position where it is; returns how many arrived. Another thread
  // may make this call while this one neither reads nor moves the input.
  std::size_t readAtOffset(std::uint64_t offset, void* destination, std::size_t count) const;
  // Moves the position relative to the current one (never below 0). An input
  // that reads forward reads the bytes it moves over; it never moves back
  // (std::logic_error). Past the end, the position moves on all the same.
  void seekBy(std::int64_t delta);
  void close() noexcept;
  bool isOpen() const;
  std::intptr_t nativeHandle() const { return handle_; }

 private:
  InputFile(std::intptr_t handle, std::string path, std::uint64_t size, bool seekable = true)
      : handle_(handle), path_(std::move(path)), size_(size), seekable_(seekable) {}
  // Reads forward from the stream; notes its end.
  std::size_t readNext(std::uint8_t* destination, std::size_t least, std::size_t most);

  // No open file: POSIX's -1 and Windows' INVALID_HANDLE_VALUE alike.
  static constexpr std::intptr_t kClosedHandle = -1;

  std::intptr_t handle_;
  std::string path_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  bool seekable_ = true;
  bool ended_ = false;          // a forward read has met the end
  std::uint64_t consumed_ = 0;  // bytes taken from a stream (the position may lie beyond)
};

// One output of a run. Its bytes go to a temporary file beside the target,
// which replaces the target only when complete (commit); a target that is not
// a regular file (a device, a pipe) is written into instead, never replaced.
//
// Failures are recorded, not raised, so that a run can finish its log first:
// after the first failure every write is skipped, the temporary file is gone,
// and throwIfFailed() or commit() raises RunError "Cannot create file ..." or
// "Cannot write file ...". Destroyed uncommitted, it leaves no trace.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  // The process's standard output, written into as a device is; its failures
  // are "Cannot write standard output. <reason>".
  static OutputFile standardOutput() { return OutputFile(Sink::StandardOutput); }
  // Nothing is written: a run that only reads (a map of the file).
  static OutputFile nowhere() { return OutputFile(Sink::Nowhere); }
  // A nameless file for bytes that `output` will be made from, on the same disk
  // where `output` is a file; its failures are reported as `output`'s. Never
  // committed: it goes when destroyed, or with the process.
  static OutputFile scratchFor(const OutputFile& output);
  // The same, for a writer that finds partway that it needs one.
  static std::unique_ptr<OutputFile> newScratchFor(const OutputFile& output);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The path as the run was given it, for error texts.
  const std::string& path() const { return path_; }
  bool failed() const { return !error_.empty(); }
  // Whether bytes written now would go anywhere: not after a failure, nor
  // where nothing is written.
  bool takesBytes() const { return !failed() && sink_ != Sink::Nowhere; }
  void throwIfFailed() const;

  // Writes that follow one another go out together, in one gathered write:
  // small ones and small holes copied into a buffer of this size, larger holes
  // in pieces of it, lent bytes (writeLent) from where they lie. A gathered
  // write that is full goes out on a thread of its own while the next one is
  // gathered, where the system has threads; a failure of it is recorded by the
  // next call that writes, flushes or ends the output.
  static constexpr std::size_t kPieceSize = std::size_t{1} << 20U;
  // Lent parts smaller than this are copied all the same: pieces that small
  // would fill a gathered write's list long before it holds many bytes.
  static constexpr std::size_t kSmallestLent = std::size_t{4} << 10U;

  // memcpy, inline for the parts of up to 16 bytes that most small blocks are:
  // two copies of 8 (or 4) bytes that may overlap, rather than a call.
  static void copySmall(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 8 && count <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + count - 4, from + count - 4, 4);
    } else {
      std::memcpy(to, from, count);
    }
  }

  // memset, inline for holes of up to 16 bytes as copySmall() copies.
  static void fillSmall(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    if (count >= 8 && count <= 16) {
      const std::uint64_t eight = 0x0101010101010101U * value;
      std::memcpy(to, &eight, 8);
      std::memcpy(to + count - 8, &eight, 8);
    } else {
      std::memset(to, value, count);
    }
  }

  // Writes `bytes` at `offset`; small neighbouring writes are gathered.
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Inline for the many small blocks that follow one another.
    if (bytes.empty()) return;
    if (tailOpen_ && offset == pendingEnd_ && bytes.size() <= kPieceSize - copied_) {
      copySmall(pending_.get() + copied_, bytes.data(), bytes.size());
      copied_ += bytes.size();
      pendingEnd_ += bytes.size();
      return;
    }
    writeAtSlowly(offset, bytes);
  }
  // Writes `bytes` at `offset` as writeAt() does, but may take them from where
  // they lie until the gathered bytes go out (flush(), or any call but
  // writeAt(), writeLent() and fill() at the end of the gathered ones): the
  // caller leaves them unchanged until it has called flush().
  void writeLent(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSmallestLent) {
      writeAt(offset, bytes);
    } else {
      lend(offset, bytes);
    }
  }
  // Writes `count` filler bytes `value` at `offset`.
  void fill(std::uint64_t offset, std::uint64_t count, std::uint8_t value) {
    // Inline for the small holes between small blocks.
    if (tailOpen_ && offset == pendingEnd_ && count <= kPieceSize - copied_) {
      fillSmall(pending_.get() + copied_, value, static_cast<std::size_t>(count));
      copied_ += static_cast<std::size_t>(count);
      pendingEnd_ += count;
      return;
    }
    fillSlowly(offset, count, value);
  }
  // Room behind the bytes gathered last, for writes at `offset` that follow
  // them: a caller may put bytes there itself and then take them in with
  // tookIn(). Empty where writes at `offset` would not be gathered there.
  std::span<std::uint8_t> roomAt(std::uint64_t offset) {
    if (!tailOpen_ || offset != pendingEnd_) return {};
    return {pending_.get() + copied_, kPieceSize - copied_};
  }
  // The first `count` bytes of roomAt()'s room are written.
  void tookIn(std::size_t count) {
    copied_ += count;
    pendingEnd_ += count;
  }
  // Reads back up to `count` written bytes at `offset`; returns how many
  // arrived, none after a failure or where nothing is kept.
  std::size_t readBack(std::uint64_t offset, std::uint8_t* data, std::size_t count);
  // Writes the gathered bytes out now; a failure is recorded as any other.
  void flush() { flushPending(); }
  // Drops every byte written so far, gathered or not: the output is empty again.
  void startOver();
  // Takes the bytes as far as they go before the target is replaced, so that
  // what could still fail fails now: a device or standard output receives them
  // (commit() then has nothing left to do), a file's temporary holds them, on
  // disk already where commit() would flush them. Raises the recorded failure,
  // if any. Nothing is written after it.
  void deliver();
  // Puts the bytes in place of the target: flushed to disk first when they
  // replace an existing file that has content (an empty one has nothing a
  // power loss could take). Raises the recorded failure, if any.
  void commit();

 private:
  enum class Sink { Path, StandardOutput, Nowhere, Scratch };
  explicit OutputFile(Sink sink);
  struct Scratch {};
  OutputFile(const OutputFile& output, Scratch tag);

  void writeAtSlowly(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void fillSlowly(std::uint64_t offset, std::uint64_t count, std::uint8_t value);
  void lend(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // The copy buffer, kPieceSize bytes, made on first use; also the buffer of
  // copies that go through the program once nothing is gathered.
  std::uint8_t* pieceBuffer();
  // kPieceSize bytes of `value` that large holes are written from: the output's
  // own, so that runs side by side never share one; made for the first large
  // hole and filled again only for another value.
  const std::uint8_t* fillerPiece(std::uint8_t value);
  // Room for `count` more bytes at `offset` among the gathered ones, in the copy
  // buffer; nullptr for more than it holds.
  std::uint8_t* gather(std::uint64_t offset, std::size_t count);
  // A place for one more piece at `offset`: what is gathered goes out first
  // when the piece does not follow it or the list of pieces is full.
  void startPiece(std::uint64_t offset);
  void addPiece(const std::uint8_t* data, std::size_t size);
  bool gathering() const { return pieceCount_ > 0 || tailOpen_; }
  // Writes the gathered bytes out. With `aside`, the write may go on on the
  // side thread while the next bytes are gathered into the spare buffers;
  // every other call waits for it, so that writes land in order and a failure
  // stops what follows.
  void flushPending(bool aside = false);
  // Hands the gathered write to the side thread; false where there is none.
  bool writeAside();
  // Waits for the write made aside, if any, and takes up its failure.
  void finishAside();
  void dropGathered() noexcept;
  void writeIntoDevice();
  void fail(const char* what, std::uint32_t error);
  void discardTemporary() noexcept;

  Sink sink_ = Sink::Path;
  std::string path_;    // as the user gave it, for error texts
  std::string target_;  // where the bytes end up (links followed)
  std::string temporary_;
  std::intptr_t handle_ = -1;
  std::intptr_t device_ = -1;  // an open target that is written into
  bool replacing_ = false;
  bool flushing_ = false;   // replaces content, which must not be lost
  bool delivered_ = false;  // deliver() has done its part
  int trackSlot_ = -1;
  std::string error_;
  // The gathered write: its pieces lie one behind the other in the file, from
  // pendingOffset_ to pendingEnd_. The last one may be the open tail of the
  // copy buffer, [tailStart_, copied_), which small writes extend.
  std::unique_ptr<platform::WritePiece[]> pieces_;  // kMaxWritePieces, once anything is gathered
  std::size_t pieceCount_ = 0;                      // closed pieces
  std::unique_ptr<std::uint8_t[]> pending_;         // the copy buffer, kPieceSize
  std::size_t copied_ = 0;                          // bytes of it in use
  std::size_t tailStart_ = 0;
  bool tailOpen_ = false;
  std::uint64_t pendingOffset_ = 0;
  std::uint64_t pendingEnd_ = 0;
  std::unique_ptr<std::uint8_t[]> filler_;  // kPieceSize, once a large hole is filled
  std::uint8_t fillerValue_ = 0;            // what filler_ holds
  bool fillerGathered_ = false;             // a piece of the gathered write is filler_
  // The gathered write under way aside: its list of pieces and its copy buffer
  // are the spare ones until it is done, and it notes its failure here.
  SideThread writer_;
  std::unique_ptr<platform::WritePiece[]> sparePieces_;
  std::unique_ptr<std::uint8_t[]> sparePending_;
  std::uint32_t asideError_ = 0;
  bool asideFailed_ = false;
};

// Removes every live temporary file when the process is interrupted (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE), then ends it by that signal; makes a file-size
// limit an error of the write rather than a signal. For programs' main().
void removeTemporariesOnInterrupt();

// For a host that keeps signal handlers of its own (an interpreter): while at
// least one scope lives, SIGINT, SIGTERM and SIGHUP, where the host leaves them
// to the system, remove every live temporary file and then end the process as
// they would have; signals the host handles stay its own. Scopes may overlap on
// any number of threads; the last one to end gives the signals back. Nothing
// on systems without such signals.
class SignalCleanupScope {
 public:
  SignalCleanupScope();
  ~SignalCleanupScope();
  SignalCleanupScope(const SignalCleanupScope&) = delete;
  SignalCleanupScope& operator=(const SignalCleanupScope&) = delete;
};

// Removes every live temporary file; only async-signal-safe steps. For a host's
// exit, when threads still inside a run will never finish it.
void removeLiveTemporaries() noexcept;

// The path made absolute against the current folder as it is now, and nothing
// else changed (no link or ".." resolved): a later change of the current
// folder no longer moves it. An empty path stays empty.
std::string absolutePath(const std::string& path);

// The path made absolute, as error texts show it; an empty path stays empty.
std::string fullPath(const std::string& path);

// The system's reason for an error text: trailing blanks, line breaks and full
// stops removed.
std::string trimmedReason(std::string reason);

// "<what> "<full path>". <reason>", the reason trimmed.
std::string fileErrorText(std::string_view what, const std::string& path, std::string reason);

}  // namespace drelvik
