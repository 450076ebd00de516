// The file layer: the input opened for reading, outputs replaced whole, and the
// memory that holds a whole image or input file between the two.
// One interface; file_io_posix.cpp and file_io_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace drelvik {

// The input of a run, opened for reading while other writers are kept out
// where the system can do that. Reads never raise errors: a failed or short read
// simply delivers fewer bytes.
class InputFile {
 public:
  // Raises RunError "Cannot open file "<full path>". <reason>" on failure.
  static InputFile open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::uint64_t size() const;
  std::uint64_t position() const { return position_; }
  // Reads up to `count` bytes at the position; returns how many arrived.
  std::size_t read(void* destination, std::size_t count);
  // Reads up to `count` bytes to `destination` and, behind them, up to
  // `extraCount` more to `extra`, in one request to the system; returns how
  // many arrived in all (fewer only at the end of the file).
  std::size_t read(void* destination, std::size_t count, void* extra, std::size_t extraCount);
  // Moves the position relative to the current one (never below 0).
  void seekBy(std::int64_t delta);
  void close() noexcept;
  bool isOpen() const;

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}

  // No open file: POSIX's -1 and Windows' INVALID_HANDLE_VALUE alike.
  static constexpr std::intptr_t kClosedHandle = -1;

  std::intptr_t handle_;
  std::uint64_t position_ = 0;
};

// Memory for a whole image or input file. On POSIX systems it is taken from
// the system in pages rather than from the heap: it asks for large pages, which
// make the first touch of each byte (a page fault per 4 KiB otherwise) far
// cheaper, and on Linux it grows by moving page tables, never the bytes.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::uint8_t* data() const { return data_; }
  // Bytes usable at data(); at least what the last successful resize asked.
  std::size_t capacity() const { return capacity_; }
  // Makes room for `size` bytes, keeping the content; false (and the buffer
  // unchanged) when the system has no memory for it.
  bool resize(std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Writes `bytes` as the file at `path`, replacing what was there only once the
// new content is complete: it goes to a temporary file beside the target that is
// renamed over it. Raises RunError "Cannot create file ..." when the file cannot
// be created, "Cannot write file ..." when writing fails; the target is then
// untouched and no temporary file is left.
void writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` to the process's standard output, as they are (no line-end
// translation). Raises RunError "Cannot write standard output. <reason>" when it
// fails.
void writeStandardOutput(std::span<const std::uint8_t> bytes);

// The path made absolute, as error texts show it; an empty path stays empty.
std::string fullPath(const std::string& path);

// "<what> "<full path>". <reason>", the reason trimmed of trailing blanks,
// line breaks and full stops.
std::string fileErrorText(std::string_view what, const std::string& path, std::string reason);

}  // namespace drelvik
