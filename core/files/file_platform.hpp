// The system's file primitives beneath the output policy of output_file.cpp;
// file_io_posix.cpp and file_io_win32.cpp each implement them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace drelvik::platform {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;
// errno on POSIX systems, GetLastError() on Windows; 0 is success.
using Error = std::uint32_t;

// The error of creating a file that exists.
extern const Error kAlreadyExists;

// The system's message for an error.
std::string reason(Error error);

enum class TargetKind { Missing, Regular, Other };

// What stands where an output goes, links followed as writing through them would.
struct Target {
  std::string path;  // the file the bytes end up in
  TargetKind kind = TargetKind::Missing;
  std::uint32_t permissions = 0;  // of an existing regular file
  std::uint64_t size = 0;         // of an existing regular file
  Error refusal = 0;  // what create-or-truncate would fail with (a folder, read-only, a loop)
};
Target inspectTarget(const std::string& path);

// Which file a path names, as the system tells files apart: an existing file's
// volume and number, links followed as a write through them would follow them.
// Where nothing stands yet, the folder's and the name the file would be created
// under (as the system compares names: without case on Windows), so that two
// spellings of one new file are one file too.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  std::string name;  // empty for an existing file
  bool operator==(const FileIdentity&) const = default;
};
// Nothing when the system cannot tell (its folder is missing too, a device
// without a number).
std::optional<FileIdentity> identify(const std::string& path);
std::optional<FileIdentity> identifyStandardOutput();
std::optional<FileIdentity> identifyStandardInput();
// Whether `path` (standard input when it is empty) is a pipe or a FIFO, which
// a run that reads it must never also write into.
bool isPipe(const std::string& path);

// The folder part of `path`, with its separator; empty for a bare name. One
// definition for every system, splitPath's (file_io_common.cpp).
std::string folderOf(const std::string& path);

// Creates `path` for writing (and reading back what was written), failing if it
// exists. Where the system can, the file goes with its last handle (a process
// that dies leaves no trace) until keepWhenClosed() is called.
Handle createExclusive(const std::string& path, Error& error);
bool keepWhenClosed(Handle file, Error& error);
// A file for writing and reading back that has no name, or loses it when
// closed: in `folder` (ending in a separator) or, when it is empty, in the
// system's folder for temporary files.
Handle createAnonymous(const std::string& folder, Error& error);
// Opens an existing target that is not a regular file for writing into it.
Handle openDevice(const std::string& path, Error& error);
// A handle of the process's standard output of its own.
Handle openStandardOutput(Error& error);
void setPermissions(Handle file, std::uint32_t permissions);

// Writes all `count` bytes, at `offset` when one is given, else at the current
// position (devices and pipes have no other).
bool writeWhole(Handle file, const std::uint8_t* data, std::size_t count,
                const std::uint64_t* offset, Error& error);
inline bool writeAt(Handle file, std::uint64_t offset, const std::uint8_t* data, std::size_t count,
                    Error& error) {
  return writeWhole(file, data, count, &offset, error);
}
inline bool writeAll(Handle file, const std::uint8_t* data, std::size_t count, Error& error) {
  return writeWhole(file, data, count, nullptr, error);
}
// One piece of a gathered write: `size` bytes from `data`.
struct WritePiece {
  const std::uint8_t* data;
  std::size_t size;
};
// Most pieces one gathered write takes: POSIX's smallest IOV_MAX of the systems
// the engine runs on (Linux's, and the browser's C library's).
inline constexpr std::size_t kMaxWritePieces = 1024;
// Writes all `count` pieces one behind the other from `offset` (count at most
// kMaxWritePieces), in one system call where the system has one for that.
bool writeGathered(Handle file, std::uint64_t offset, const WritePiece* pieces, std::size_t count,
                   Error& error);
// Cuts or extends the file to `size` bytes.
bool truncateFile(Handle file, std::uint64_t size, Error& error);
// Reads up to `count` bytes at `offset`; returns how many arrived.
std::size_t readAt(Handle file, std::uint64_t offset, std::uint8_t* data, std::size_t count);
// Reads forward from where `file` stands (a pipe, a terminal) until at least
// `least` of at most `most` bytes arrived; returns how many did, fewer than
// `least` only at the end or on an error.
std::size_t readForward(Handle file, std::uint8_t* data, std::size_t least, std::size_t most);
bool flushToDisk(Handle file, Error& error);
bool closeFile(Handle file, Error& error);
// Renames `from` over `to`.
bool replaceFile(const std::string& from, const std::string& to, Error& error);
void removeFile(const std::string& path) noexcept;
// Flushes the folder entry of `path` to disk.
void flushFolderOf(const std::string& path) noexcept;
// Calls of flushToDisk and flushFolderOf so far in this process, whether the
// system had anything to do or not: which outputs the policy flushes, for tests.
inline std::atomic<std::uint64_t> flushCalls{0};

// Random letters and digits for a temporary name.
std::string randomPart(std::size_t length);
// For tests: when set, randomPart calls it first, so that a test can make the
// random source fail as the system's can (by throwing). Never set otherwise.
extern std::atomic<void (*)()> randomSourceHook;
// For tests: when set, every read of a run's input (InputFile::read) calls it
// first, on the run's thread or the one that reads ahead for it, so that a test can hold a run
// partway (it blocks) or count its reads. Never set otherwise; a program sets it only in code of
// its own, and unset it costs one load of an atomic pointer a read.
extern std::atomic<void (*)()> inputReadHook;

// Calls inputReadHook, if one is set.
inline void beforeInputRead() {
  if (void (*const hook)() = inputReadHook.load(std::memory_order_relaxed); hook != nullptr) hook();
}

// Keeps the signals a process is sent off the calling thread, a helper of the
// run's: the run's own thread takes them, as it does without helpers.
void keepSignalsOff() noexcept;

// Temporary files that an interrupt must remove; a slot number, or -1 when
// none is free (the file is then removed by the run only).
int trackTemporary(const std::string& path) noexcept;
void untrackTemporary(int slot) noexcept;

}  // namespace drelvik::platform
