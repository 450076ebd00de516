// The file layer on Windows: UTF-16 paths, share-deny-write input, the system's messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "file_io.hpp"
#include "run_error.hpp"

namespace drelvik {
namespace {

// Implements the file interface on Win32 handles. UTF-8 paths are widened before each system call
// that takes one, and system messages are narrowed on the way back. Opening and writing turn an
// error code into a RunError, while reads just deliver fewer bytes. Each input read carries its
// own offset, computed from position_. Output goes through writeAll into a temporary file, which
// must be closed before it is moved over the target.
HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Largest count handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = DWORD{1} << 30U;

// Converts in two passes: the first call, given no output buffer, only measures, and the second
// fills a string of that length. The explicit size keeps a terminator out of the count. Empty text
// returns early because the API treats a zero length as an error.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

// The system's own message for an error code, in UTF-8.
std::string systemReason(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
  // third-last pointer argument, hence the cast; LocalFree must release it once narrow has copied
  // it. IGNORE_INSERTS leaves placeholders such as %1 alone, since no arguments are supplied for
  // them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason =
      length > 0 ? narrow(buffer, length) : "System error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  return reason;
}

[[noreturn]] void fail(std::string_view what, const std::string& path, DWORD error) {
  throw RunError(fileErrorText(what, path, systemReason(error)));
}

// A name for the temporary file beside `target` that no other run uses.
std::string temporaryName(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  // The colon counts as a separator so that a drive-relative "C:a.bin" splits after "C:". The name
  // gets its leading dot behind the folder part: "out\a.bin" becomes "out\.a.bin.drelvik-<process
  // id>-0-0.tmp" on the first call. Staying in the target's folder lets the final move be a
  // rename.
  const std::size_t separator = target.find_last_of("\\/:");
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".drelvik-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(attempt) + ".tmp";
}

bool writeAll(HANDLE file, const std::uint8_t* data, std::size_t count, DWORD& error) {
  while (count > 0) {
    // The limit is applied before narrowing to 32 bits; a count of exactly 4 GiB would otherwise
    // become 0.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, kMaxTransfer));
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      error = GetLastError();
      return false;
    }
    // A successful call that moves nothing would repeat forever, so it ends the loop as a full
    // disk.
    if (written == 0) {
      error = ERROR_DISK_FULL;
      return false;
    }
    data += written;
    count -= written;
  }
  return true;
}

}  // namespace

InputFile InputFile::open(const std::string& path) {
  // Others may read the input while it is read, but not write it.
  const HANDLE file =
      CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("Cannot open file", path, GetLastError());
  return InputFile(reinterpret_cast<std::intptr_t>(file));
}

void InputFile::close() noexcept {
  if (handle_ != kClosedHandle) CloseHandle(handleOf(handle_));
  handle_ = kClosedHandle;
}

std::uint64_t InputFile::size() const {
  LARGE_INTEGER size{};
  if (!isOpen() || !GetFileSizeEx(handleOf(handle_), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::read(void* destination, std::size_t count) {
  if (!isOpen()) return 0;
  auto* bytes = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = position_ + done;
    // The offset travels in two halves: position 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // Passing it on each call makes the read independent of the handle's own file pointer.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
    where.OffsetHigh = static_cast<DWORD>(at >> 32U);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxTransfer));
    // The end of the file can show up as a failed call or as zero bytes; both stop the loop, and
    // what arrived before still counts.
    if (!ReadFile(handleOf(handle_), bytes + done, chunk, &got, &where) || got == 0) break;
    done += got;
  }
  position_ += done;
  return done;
}

std::size_t InputFile::read(void* destination, std::size_t count, void* extra,
                            std::size_t extraCount) {
  // Two reads in a row, the second continuing at the position the first left. A short first read
  // skips the second, so `extra` receives bytes only when `destination` is full.
  const std::size_t first = read(destination, count);
  return first < count ? first : first + read(extra, extraCount);
}

// The heap's own growth here; Windows has no way to move pages to a larger range.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // The old block is freed before the other's is taken over; without the self-check, a self-move
    // would free the very block it then keeps.
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { std::free(data_); }

bool PageBuffer::resize(std::size_t size) {
  if (size <= capacity_) return true;
  // With no block yet, realloc acts as malloc. On failure it leaves the old block valid, so data_
  // and capacity_ may only change after the null check.
  void* grown = std::realloc(data_, size);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = size;
  return true;
}

void writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::wstring target = widen(path);
  // A folder or a read-only file cannot be truncated, so it is not replaced either
  // (Wine's MoveFileExW would replace a read-only file; Windows' refuses).
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a target that does not
  // exist would look like a read-only folder and be refused.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    fail("Cannot create file", path, ERROR_ACCESS_DENIED);
  }

  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  // CREATE_NEW refuses an existing name, so a leftover file is never overwritten. Only a name
  // collision leads to another try, and the one at attempt 100 is the last.
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = widen(temporaryName(path, attempt));
    // No sharing while it is written.
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
        fail("Cannot create file", path, error);
      }
    }
  }

  DWORD error = 0;
  bool complete = writeAll(file, bytes.data(), bytes.size(), error);
  // The close runs even after a failed write, but its error counts only if writing succeeded, so
  // the first cause is reported. It must precede the move and the delete, because the file was
  // opened without sharing.
  if (!CloseHandle(file) && complete) {
    complete = false;
    error = GetLastError();
  }
  if (!complete) {
    DeleteFileW(temporary.c_str());
    fail("Cannot write file", path, error);
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The code is saved first, since DeleteFileW may overwrite the thread's last error.
    error = GetLastError();
    DeleteFileW(temporary.c_str());
    fail("Cannot create file", path, error);
  }
}

void writeStandardOutput(std::span<const std::uint8_t> bytes) {
  // Straight to the handle: the C runtime's text mode would turn 0x0A into 0x0D 0x0A.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // Reported as it stands when the process has no usable output handle; otherwise a failing
  // writeAll replaces it.
  DWORD error = ERROR_INVALID_HANDLE;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !writeAll(out, bytes.data(), bytes.size(), error)) {
    // This text does not pass through fileErrorText, so the message's closing full stop and line
    // break are trimmed here.
    std::string reason = systemReason(error);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' ||
                               reason.back() == '\r' || reason.back() == ' ')) {
      reason.pop_back();
    }
    throw RunError("Cannot write standard output. " + reason);
  }
}

}  // namespace drelvik
