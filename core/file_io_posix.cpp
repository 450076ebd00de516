// The file layer on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "run_error.hpp"

namespace drelvik {
namespace {

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

std::string systemReason(int error) { return std::strerror(error); }

// Largest count handed to one read or write call (Linux moves at most ~2 GiB in
// one). Writing a large image in 64 MiB calls was measured several times faster
// than in 1 GiB calls.
constexpr std::size_t kMaxTransfer = std::size_t{64} << 20U;

bool writeAll(int descriptor, const std::uint8_t* data, std::size_t count, int& error) {
  while (count > 0) {
    const ssize_t written = ::write(descriptor, data, std::min(count, kMaxTransfer));
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (written == 0) {
      error = ENOSPC;
      return false;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Large pages are 2 MiB on the systems that have them; mappings are sized and
// placed in whole large pages so that none of their bytes miss out.
constexpr std::size_t kLargePage = std::size_t{2} << 20U;

std::size_t roundUpToLargePages(std::size_t size) {
  return size > SIZE_MAX - (kLargePage - 1) ? 0 : (size + kLargePage - 1) & ~(kLargePage - 1);
}

// A fresh mapping of `size` bytes (whole large pages) that starts on a large page
// boundary, or nullptr.
void* mapAligned(std::size_t size) {
  if (size > SIZE_MAX - kLargePage) return nullptr;
  void* raw = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = kLargePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

// The mapping at `data` grown to `wanted` bytes, keeping its content, or nullptr
// (the old mapping then stays as it was).
void* growMapping(void* data, std::size_t size, std::size_t wanted) {
#ifdef __linux__
  // In place if the addresses behind are free; else the pages move to a new
  // aligned place (page tables only: nothing is copied, no second image exists).
  void* grown = ::mremap(data, size, wanted, 0);
  if (grown != MAP_FAILED) return grown;
  if (void* target = mapAligned(wanted); target != nullptr) {
    grown = ::mremap(data, size, wanted, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (grown != MAP_FAILED) return grown;
    ::munmap(target, wanted);
  }
  grown = ::mremap(data, size, wanted, MREMAP_MAYMOVE);
  return grown == MAP_FAILED ? nullptr : grown;
#else
  void* grown = mapAligned(wanted);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, data, size);
  ::munmap(data, size);
  return grown;
#endif
}

// A name for the temporary file beside `target` that no other run uses.
std::string temporaryName(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".drelvik-" +
         std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(attempt) + ".tmp";
}

// A target that is a symbolic link is replaced where the link points, as
// writing through it would.
std::string resolvedTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target(path);
  if (!std::filesystem::is_symlink(target, error)) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
  return error ? path : resolved.string();
}

}  // namespace

InputFile InputFile::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw RunError(fileErrorText("Cannot open file", path, systemReason(errno)));
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(descriptor);
    throw RunError(fileErrorText("Cannot open file", path, systemReason(EISDIR)));
  }
  return InputFile(descriptor);
}

void InputFile::close() noexcept {
  if (handle_ != kClosedHandle) ::close(fd(handle_));
  handle_ = kClosedHandle;
}

std::uint64_t InputFile::size() const {
  struct stat status {};
  if (!isOpen() || ::fstat(fd(handle_), &status) != 0 || status.st_size < 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::size_t InputFile::read(void* destination, std::size_t count) {
  if (!isOpen()) return 0;
  auto* bytes = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count && position_ + done <= static_cast<std::uint64_t>(LLONG_MAX)) {
    const ssize_t got = ::pread(fd(handle_), bytes + done, std::min(count - done, kMaxTransfer),
                                static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  position_ += done;
  return done;
}

std::size_t InputFile::read(void* destination, std::size_t count, void* extra,
                            std::size_t extraCount) {
  if (!isOpen()) return 0;
  if (count > kMaxTransfer || extraCount > kMaxTransfer) {
    const std::size_t first = read(destination, count);
    return first < count ? first : first + read(extra, extraCount);
  }
  auto* head = static_cast<std::uint8_t*>(destination);
  auto* tail = static_cast<std::uint8_t*>(extra);
  std::size_t done = 0;
  while (done < count + extraCount && position_ + done <= static_cast<std::uint64_t>(LLONG_MAX)) {
    std::array<iovec, 2> parts{};
    int used = 0;
    if (done < count) parts[used++] = {head + done, count - done};
    const std::size_t extraDone = done > count ? done - count : 0;
    parts[used++] = {tail + extraDone, extraCount - extraDone};
    const ssize_t got =
        ::preadv(fd(handle_), parts.data(), used, static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  position_ += done;
  return done;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

bool PageBuffer::resize(std::size_t size) {
  if (size <= capacity_) return true;
  const std::size_t wanted = roundUpToLargePages(size);
  if (wanted == 0) return false;
  void* grown = data_ == nullptr ? mapAligned(wanted) : growMapping(data_, capacity_, wanted);
  if (grown == nullptr) return false;
#ifdef MADV_HUGEPAGE
  (void)::madvise(grown, wanted, MADV_HUGEPAGE);  // only advice: small pages still work
#endif
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = wanted;
  return true;
}

void writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string target = resolvedTarget(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    throw RunError(fileErrorText("Cannot create file", path, systemReason(EISDIR)));
  }

  std::string temporary;
  int descriptor = -1;
  for (unsigned attempt = 0; descriptor < 0; ++attempt) {
    temporary = temporaryName(target, attempt);
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && (errno != EEXIST || attempt >= 100)) {
      throw RunError(fileErrorText("Cannot create file", path, systemReason(errno)));
    }
  }
  if (exists) (void)::fchmod(descriptor, existing.st_mode & 07777);

  int error = 0;
  bool complete = writeAll(descriptor, bytes.data(), bytes.size(), error);
  if (::close(descriptor) != 0 && complete) {
    complete = false;
    error = errno;
  }
  if (!complete) {
    ::unlink(temporary.c_str());
    throw RunError(fileErrorText("Cannot write file", path, systemReason(error)));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    throw RunError(fileErrorText("Cannot create file", path, systemReason(error)));
  }
}

void writeStandardOutput(std::span<const std::uint8_t> bytes) {
  int error = 0;
  if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), error)) {
    std::string reason = systemReason(error);
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw RunError("Cannot write standard output. " + reason);
  }
}

}  // namespace drelvik
