// The file layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/file_platform.hpp"

namespace drelvik {
namespace platform {
namespace {

int fd(Handle handle) { return static_cast<int>(handle); }

Error lastError() { return static_cast<Error>(errno); }

// Largest count handed to one read or write call (Linux moves at most
// ~2 GiB in one).
constexpr std::size_t kMaxTransfer = std::size_t{64} << 20U;

// Reads or writes at a position. Emscripten's C library hands pread's and
// pwrite's position to its file system as the low 32 bits only, taken as a
// signed number: a read at 4 GiB + x would read at x, one at 2 GiB would fail.
// lseek carries all 64 bits there, and the browser build runs the engine on one
// thread, so moving the position and then reading or writing does the same.
#ifdef __EMSCRIPTEN__
ssize_t readAtPosition(int file, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  if (::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return ::read(file, data, count);
}
ssize_t writeAtPosition(int file, const std::uint8_t* data, std::size_t count,
                        std::uint64_t offset) {
  if (::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return ::write(file, data, count);
}
ssize_t writeVectorAt(int file, const iovec* vectors, int count, std::uint64_t offset) {
  if (::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) return -1;
  return ::writev(file, vectors, count);
}
#else
ssize_t readAtPosition(int file, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  return ::pread(file, data, count, static_cast<off_t>(offset));
}
ssize_t writeAtPosition(int file, const std::uint8_t* data, std::size_t count,
                        std::uint64_t offset) {
  return ::pwrite(file, data, count, static_cast<off_t>(offset));
}
ssize_t writeVectorAt(int file, const iovec* vectors, int count, std::uint64_t offset) {
  return ::pwritev(file, vectors, count, static_cast<off_t>(offset));
}
#endif

#ifdef IOV_MAX
static_assert(kMaxWritePieces <= IOV_MAX);
#endif

// Links followed one by one, as the system would on a write through them, so
// that a dangling link is created where it points and never replaced itself.
constexpr int kMaxLinks = 40;

}  // namespace

const Error kAlreadyExists = EEXIST;

std::string reason(Error error) { return std::strerror(static_cast<int>(error)); }

namespace {

// The file a chain of links ends at, followed one link at a time as a write
// through them would: a dangling link leads to where it points.
std::string followLinks(const std::string& path, Error& error) {
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    if (links >= kMaxLinks) {
      error = ELOOP;
      return current;
    }
    std::array<char, PATH_MAX> link{};
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) {
      error = length < 0 ? lastError() : ENAMETOOLONG;
      return current;
    }
    const std::string points(link.data(), static_cast<std::size_t>(length));
    current = points.front() == '/' ? points : folderOf(current) + points;
  }
}

}  // namespace

namespace {

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), {}};
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return identityOf(status);
  if (errno != ENOENT) return std::nullopt;
  // A dangling link: the file is created where it points.
  Error loop = 0;
  const std::string target = followLinks(path, loop);
  const std::string folder = folderOf(target);
  std::string name = target.substr(folder.size());
  if (loop != 0 || name.empty() || ::stat(folder.empty() ? "." : folder.c_str(), &status) != 0)
    return std::nullopt;
  FileIdentity identity = identityOf(status);
  identity.name = std::move(name);
  return identity;
}

std::optional<FileIdentity> identifyStandardOutput() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::optional<FileIdentity> identifyStandardInput() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) return std::nullopt;
  return identityOf(status);
}

bool isPipe(const std::string& path) {
  struct stat status {};
  const int found = path.empty() ? ::fstat(STDIN_FILENO, &status) : ::stat(path.c_str(), &status);
  return found == 0 && S_ISFIFO(status.st_mode);
}

Target inspectTarget(const std::string& path) {
  Target target;
  target.path = path;
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (!exists && errno == ELOOP) {
    target.refusal = ELOOP;
    return target;
  }
  if (exists && !S_ISREG(status.st_mode)) {
    // A device, a pipe or a terminal is written into through the path as given
    // (links such as /dev/stdout included); a folder cannot be.
    if (S_ISDIR(status.st_mode)) {
      target.refusal = EISDIR;
    } else {
      target.kind = TargetKind::Other;
    }
    return target;
  }
  target.path = followLinks(path, target.refusal);
  if (target.refusal != 0 || ::stat(target.path.c_str(), &status) != 0) return target;
  target.kind = TargetKind::Regular;
  target.permissions = status.st_mode & 0777U;
  target.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  // As create-or-truncate would refuse it (root may write it all the same).
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
    target.refusal = lastError();
  return target;
}

Handle createExclusive(const std::string& path, Error& error) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) error = lastError();
  return descriptor;
}

// POSIX files have no such flag: the interrupt handler removes them instead.
bool keepWhenClosed(Handle, Error&) { return true; }

Handle createAnonymous(const std::string& folder, Error& error) {
  const char* temporary = std::getenv("TMPDIR");
  std::string base = !folder.empty()                              ? folder
                     : temporary != nullptr && *temporary != '\0' ? temporary
                                                                  : "/tmp";
  // "name/" and "name" alike; the folder of a bare name is the working one.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
#ifdef O_TMPFILE
  const int nameless = ::open(base.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (nameless >= 0) return nameless;
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = base + "/.drelvik-" + randomPart(12) + ".tmp";
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      ::unlink(path.c_str());
      return descriptor;
    }
    if (errno != EEXIST) break;
  }
  error = lastError();
  return kNoHandle;
}

Handle openDevice(const std::string& path, Error& error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) error = lastError();
  return descriptor;
}

Handle openStandardOutput(Error& error) {
  const int descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (descriptor < 0) error = lastError();
  return descriptor;
}

void setPermissions(Handle file, std::uint32_t permissions) {
  (void)::fchmod(fd(file), static_cast<mode_t>(permissions & 0777U));
}

bool writeWhole(Handle file, const std::uint8_t* data, std::size_t count,
                const std::uint64_t* offset, Error& error) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, kMaxTransfer);
    const ssize_t written = offset != nullptr
                                ? writeAtPosition(fd(file), data + done, chunk, *offset + done)
                                : ::write(fd(file), data + done, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? lastError() : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool writeGathered(Handle file, std::uint64_t offset, const WritePiece* pieces, std::size_t count,
                   Error& error) {
  std::array<iovec, kMaxWritePieces> vectors{};
  std::size_t first = 0;  // the first piece not yet written whole
  std::size_t done = 0;   // bytes of it already written
  for (;;) {
    while (first < count && pieces[first].size == done) {
      ++first;
      done = 0;
    }
    if (first == count) return true;
    // A write the system took in part goes on where it stopped.
    std::size_t used = 0;
    for (std::size_t i = first; i < count && used < vectors.size(); ++i, ++used) {
      const std::size_t skip = i == first ? done : 0;
      vectors[used].iov_base = const_cast<std::uint8_t*>(pieces[i].data + skip);
      vectors[used].iov_len = pieces[i].size - skip;
    }
    const ssize_t written = writeVectorAt(fd(file), vectors.data(), static_cast<int>(used), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? lastError() : ENOSPC;
      return false;
    }
    offset += static_cast<std::uint64_t>(written);
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      const std::size_t step = std::min(left, pieces[first].size - done);
      done += step;
      left -= step;
      if (done == pieces[first].size) {
        ++first;
        done = 0;
      }
    }
  }
}

bool truncateFile(Handle file, std::uint64_t size, Error& error) {
  while (::ftruncate(fd(file), static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    error = lastError();
    return false;
  }
  return true;
}

std::size_t readAt(Handle file, std::uint64_t offset, std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count && offset + done <= static_cast<std::uint64_t>(LLONG_MAX)) {
    const ssize_t got =
        readAtPosition(fd(file), data + done, std::min(count - done, kMaxTransfer), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t readForward(Handle file, std::uint8_t* data, std::size_t least, std::size_t most) {
  std::size_t done = 0;
  while (done < least) {
    const ssize_t got = ::read(fd(file), data + done, std::min(most - done, kMaxTransfer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A standard input left without blocking by whoever handed it over.
      pollfd ready{fd(file), POLLIN, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool flushToDisk(Handle file, Error& error) {
  ++flushCalls;
  if (::fsync(fd(file)) == 0) return true;
  error = lastError();
  return false;
}

bool closeFile(Handle file, Error& error) {
  if (::close(fd(file)) == 0 || errno == EINTR) return true;
  error = lastError();
  return false;
}

bool replaceFile(const std::string& from, const std::string& to, Error& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = lastError();
  return false;
}

void removeFile(const std::string& path) noexcept { ::unlink(path.c_str()); }

void flushFolderOf(const std::string& path) noexcept {
  ++flushCalls;
  const std::string folder = folderOf(path);
  const int descriptor =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  (void)::fsync(descriptor);
  ::close(descriptor);
}

namespace {

// The live temporary files, for the interrupt handler: only async-signal-safe
// steps there (read a flag, unlink a fixed buffer). Room for the outputs of
// many runs side by side in one process (a loader run has two at once); the
// slots are zero pages until a run takes one.
struct TrackedFile {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
  std::array<char, PATH_MAX> path{};
};
std::array<TrackedFile, 128> trackedFiles;

void removeTracked() noexcept {
  for (TrackedFile& file : trackedFiles) {
    if (file.state.load() == 2) ::unlink(file.path.data());
  }
}

void removeTemporariesAndDie(int signal) {
  removeTracked();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The signals a host's scopes take over while it leaves them to the system,
// and which of them the scopes hold now.
constexpr std::array<int, 3> kHostSignals = {SIGINT, SIGTERM, SIGHUP};
std::mutex scopeLock;
int liveScopes = 0;
std::array<bool, kHostSignals.size()> heldSignals{};

}  // namespace

void keepSignalsOff() noexcept {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

int trackTemporary(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return -1;
  for (std::size_t slot = 0; slot < trackedFiles.size(); ++slot) {
    int expected = 0;
    if (trackedFiles[slot].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(trackedFiles[slot].path.data(), path.c_str(), path.size() + 1);
      trackedFiles[slot].state.store(2);
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void untrackTemporary(int slot) noexcept {
  if (slot >= 0 && static_cast<std::size_t>(slot) < trackedFiles.size()) {
    trackedFiles[static_cast<std::size_t>(slot)].state.store(0);
  }
}

}  // namespace platform

void removeTemporariesOnInterrupt() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction current {};
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = platform::removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  // A file-size limit then fails the write (EFBIG) instead of killing the run.
  ::signal(SIGXFSZ, SIG_IGN);
}

SignalCleanupScope::SignalCleanupScope() {
  const std::lock_guard lock(platform::scopeLock);
  if (platform::liveScopes++ > 0) return;
  for (std::size_t i = 0; i < platform::kHostSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(platform::kHostSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = platform::removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    platform::heldSignals[i] = ::sigaction(platform::kHostSignals[i], &action, nullptr) == 0;
  }
}

SignalCleanupScope::~SignalCleanupScope() {
  const std::lock_guard lock(platform::scopeLock);
  if (--platform::liveScopes > 0) return;
  for (std::size_t i = 0; i < platform::kHostSignals.size(); ++i) {
    if (!std::exchange(platform::heldSignals[i], false)) continue;
    // Unless the host has taken the signal over meanwhile.
    struct sigaction current {};
    if (::sigaction(platform::kHostSignals[i], nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == platform::removeTemporariesAndDie) {
      ::signal(platform::kHostSignals[i], SIG_DFL);
    }
  }
}

void removeLiveTemporaries() noexcept { platform::removeTracked(); }

namespace {

// A pipe read forward holds as much as one piece of the reader's copies, so that its
// writer goes on while the reader writes (where the system lets a pipe grow).
void widenPipe(int descriptor) {
#ifdef F_SETPIPE_SZ
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
    (void)::fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
#else
  (void)descriptor;
#endif
}

}  // namespace

InputFile InputFile::open(const std::string& path) {
  // Without blocking, so that a device never waits here; a FIFO waits for its
  // writer, as `cat` would.
  struct stat named {};
  const bool fifo = ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  } while (descriptor < 0 && errno == EINTR);
  const auto refuse = [&path](int error) {
    throw RunError(fileErrorText("Cannot open file", path,
                                 platform::reason(static_cast<platform::Error>(error))));
  };
  if (descriptor < 0) refuse(errno);
  struct stat status {};
  int error = 0;
  std::uint64_t size = 0;
  bool seekable = true;
  if (::fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (S_ISREG(status.st_mode)) {
    size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  } else {
    // A block device tells its size by its end; a pipe or a terminal is read
    // forward.
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end >= 0) {
      size = static_cast<std::uint64_t>(end);
    } else if (errno == ESPIPE) {
      seekable = false;
    } else {
      error = errno;
    }
  }
  if (error != 0) {
    ::close(descriptor);
    refuse(error);
  }
  (void)::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  if (!seekable) widenPipe(descriptor);
  return InputFile(descriptor, path, size, seekable);
}

InputFile InputFile::standardInput() {
  // A handle of its own, so that closing the input leaves the process's alone.
  const int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (descriptor < 0) {
    throw RunError("Cannot read standard input. " +
                   trimmedReason(platform::reason(static_cast<platform::Error>(errno))));
  }
  widenPipe(descriptor);
  return InputFile(descriptor, "-", 0, false);
}

void InputFile::close() noexcept {
  if (handle_ != kClosedHandle) ::close(platform::fd(handle_));
  handle_ = kClosedHandle;
}

}  // namespace drelvik
