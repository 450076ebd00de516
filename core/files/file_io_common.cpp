// Parts of the file layer that every platform shares.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/files/file_io.hpp"
#include "core/files/file_platform.hpp"
#include "core/format/path_pieces.hpp"

namespace drelvik {

// The source keeps no handle, so its destructor closes nothing and its reads deliver 0 bytes.
InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosedHandle)),
      path_(std::move(other.path_)),
      size_(other.size_),
      position_(other.position_),
      seekable_(other.seekable_),
      ended_(other.ended_),
      consumed_(other.consumed_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, or it would leak. The self check
    // above keeps this from closing the very handle about to be taken over.
    close();
    handle_ = std::exchange(other.handle_, kClosedHandle);
    path_ = std::move(other.path_);
    size_ = other.size_;
    position_ = other.position_;
    seekable_ = other.seekable_;
    ended_ = other.ended_;
    consumed_ = other.consumed_;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

bool InputFile::isOpen() const { return handle_ != kClosedHandle; }

std::atomic<void (*)()> platform::inputReadHook{nullptr};

// Advances consumed_ but not position_: each caller adds the returned count itself, and the two
// must agree again before the next read.
std::size_t InputFile::readNext(std::uint8_t* destination, std::size_t least, std::size_t most) {
  // Behind the end (a move forward passed it) nothing is left to read.
  if (ended_ || position_ != consumed_) return 0;
  const std::size_t done = platform::readForward(handle_, destination, least, most);
  consumed_ += done;
  // Fewer than `least` bytes is the sign of the end, a failed read included. If 4096 are required
  // and 1000 arrive, the total consumed so far becomes the size.
  if (done < least) {
    ended_ = true;
    size_ = consumed_;
  }
  return done;
}

std::size_t InputFile::readAtLeast(void* destination, std::size_t least, std::size_t most) {
  if (!isOpen() || most == 0) return 0;
  platform::beforeInputRead();
  auto* bytes = static_cast<std::uint8_t*>(destination);
  // A forward read asks for at least 1 byte: with 0, readForward() would return without reading
  // and the end would never be noticed.
  const std::size_t done = seekable_ ? platform::readAt(handle_, position_, bytes, most)
                                     : readNext(bytes, std::max<std::size_t>(least, 1), most);
  position_ += done;
  return done;
}

std::size_t InputFile::readAtOffset(std::uint64_t offset, void* destination,
                                    std::size_t count) const {
  if (!isOpen() || !seekable_ || count == 0) return 0;
  platform::beforeInputRead();
  return platform::readAt(handle_, offset, static_cast<std::uint8_t*>(destination), count);
}

void InputFile::seekBy(std::int64_t delta) {
  if (delta < 0) {
    if (!seekable_) throw std::logic_error("an input that reads forward cannot move back");
    // Negating the lowest int64 value directly would overflow. Adding 1 first avoids that: -5
    // gives 4, then 5.
    const auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    position_ = back > position_ ? 0 : position_ - back;
    return;
  }
  auto ahead = static_cast<std::uint64_t>(delta);
  if (!seekable_ && isOpen()) {
    // The bytes passed are read and dropped, in pieces of the size a pipe holds.
    constexpr std::size_t kPiece = std::size_t{64} << 10U;
    std::unique_ptr<std::uint8_t[]> piece;
    // A move of 150000 bytes reads 65536, 65536 and 18928. Each step requires its full count, so a
    // short one sets ended_ and stops the loop.
    while (ahead > 0 && !ended_) {
      if (!piece) piece.reset(new std::uint8_t[kPiece]);
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(ahead, kPiece));
      const std::size_t got = readNext(piece.get(), step, step);
      position_ += got;
      ahead -= got;
    }
  }
  // Adds the whole move for a seekable input, otherwise what lay past the end. With 30 bytes left,
  // a move of 100 ends 70 beyond consumed_, where readNext() delivers nothing.
  position_ += ahead;
}

// By the system's own separators: the drive colon as well on Windows ("C:name").
std::string platform::folderOf(const std::string& path) { return splitPath(path).folder; }

namespace {

// The path made absolute, or nothing when the current folder cannot be had.
std::optional<std::filesystem::path> absoluteOf(const std::string& path) {
  // With an error code, a current folder that cannot be had yields nothing instead of an
  // exception. The path's bytes are taken as UTF-8.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (error) return std::nullopt;
  return absolute;
}

std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  const std::optional<std::filesystem::path> absolute = absoluteOf(path);
  return absolute ? textOf(*absolute) : path;
}

#ifndef _WIN32
// Windows' own is file_io_win32.cpp's: the system names its devices and verbatim paths.
std::string fullPath(const std::string& path) {
  if (path.empty()) return path;
  const std::optional<std::filesystem::path> absolute = absoluteOf(path);
  // The normal form is worked out from the text alone: "/a/b/../c" becomes "/a/c" even if b is a
  // link, so the result may name another file.
  return absolute ? textOf(absolute->lexically_normal()) : path;
}
#endif

// "Access denied.\r\n" becomes "Access denied"; a reason of nothing but such characters becomes
// empty.
std::string trimmedReason(std::string reason) {
  while (!reason.empty() &&
         (reason.back() == ' ' || reason.back() == '\r' || reason.back() == '\n' ||
          reason.back() == '\t' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

std::string fileErrorText(std::string_view what, const std::string& path, std::string reason) {
  std::string text(what);
  text += " \"";
  text += fullPath(path);
  text += "\". ";
  text += trimmedReason(std::move(reason));
  return text;
}

}  // namespace drelvik
