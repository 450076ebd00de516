// The file layer on Windows: UTF-16 paths, share-deny-write input, the system's messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/file_platform.hpp"
#include "core/format/utf16.hpp"

namespace drelvik {
namespace platform {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Largest count handed to one ReadFile or WriteFile call.
constexpr DWORD kMaxTransfer = DWORD{1} << 30U;

// The system's own message for an error code, in UTF-8.
std::string systemReason(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason =
      length > 0 ? toUtf8({buffer, length}) : "System error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  return reason;
}

// A path the system takes as it stands, no folder put in front and nothing collapsed.
bool isVerbatim(const std::string& path) { return path.starts_with("\\\\?\\"); }

// What GetFullPathNameW makes of `path`: the current drive and folder in front, '/' turned
// into a backslash, "." and ".." resolved, and a device name ("con", "C:\x\nul.txt") as the
// device's own ("\\.\con"). Nothing when the system cannot say.
std::optional<std::wstring> systemFullPath(const std::string& path) {
  const std::wstring wide = toUtf16(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the length asked for, its terminator included
  }
}

// The devices of the "\\.\" namespace (a console, a printer port, a disk), which an
// output never writes into.
bool namesDevice(const std::string& path) {
  if (isVerbatim(path)) return false;
  const std::optional<std::wstring> full = systemFullPath(path);
  return full && full->starts_with(L"\\\\.\\");
}

}  // namespace

const Error kAlreadyExists = ERROR_FILE_EXISTS;

std::string reason(Error error) { return systemReason(error); }

namespace {

std::optional<FileIdentity> identityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      std::uint64_t{information.nFileIndexHigh} << 32U | information.nFileIndexLow,
                      {}};
}

// An existing file or folder, opened for its attributes only.
std::optional<FileIdentity> identifyExisting(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity = identityOfHandle(file);
  CloseHandle(file);
  return identity;
}

// A new file's name as the file system will compare it: trailing dots and blanks
// dropped, without case.
std::string comparedName(std::wstring name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  if (name.empty()) return {};
  std::wstring upper(name.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                   static_cast<int>(name.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return toUtf8(name);
  upper.resize(static_cast<std::size_t>(length));
  return toUtf8(upper);
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
  // The full path as the system makes it: "..", ".", repeated separators and a
  // drive's current folder resolved as every call on the path resolves them.
  const std::wstring given = toUtf16(path);
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  // A named pipe cannot be asked without connecting to it, which would take the
  // connection its reader waits for.
  if (isPipe(toUtf8(full))) return std::nullopt;
  if (std::optional<FileIdentity> identity = identifyExisting(full)) return identity;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return std::nullopt;
  const std::size_t separator = full.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::nullopt;
  std::optional<FileIdentity> identity = identifyExisting(full.substr(0, separator + 1));
  if (!identity) return std::nullopt;
  identity->name = comparedName(full.substr(separator + 1));
  if (identity->name.empty()) return std::nullopt;
  return identity;
}

std::optional<FileIdentity> identifyStandardOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return std::nullopt;
  return identityOfHandle(out);
}

std::optional<FileIdentity> identifyStandardInput() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return std::nullopt;
  return identityOfHandle(in);
}

bool isPipe(const std::string& path) {
  if (path.empty()) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    return in != nullptr && in != INVALID_HANDLE_VALUE && GetFileType(in) == FILE_TYPE_PIPE;
  }
  // Only a named pipe's own namespace holds pipes that a path names.
  std::string lower = path.substr(0, 9);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower == "\\\\.\\pipe\\" || lower == "//./pipe/";
}

Target inspectTarget(const std::string& path) {
  Target target;
  target.path = path;
  // The run's bytes would go to the device, or the rename over it fail after a whole write:
  // refused before anything is made.
  if (namesDevice(path)) {
    target.kind = TargetKind::Other;
    target.refusal = ERROR_BAD_DEV_TYPE;
    return target;
  }
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!GetFileAttributesExW(toUtf16(path).c_str(), GetFileExInfoStandard, &status)) return target;
  const DWORD attributes = status.dwFileAttributes;
  target.kind = TargetKind::Regular;
  target.size = std::uint64_t{status.nFileSizeHigh} << 32U | status.nFileSizeLow;
  // A folder or a read-only file cannot be truncated, so it is not replaced either
  // (Wine's MoveFileExW would replace a read-only file; Windows' refuses).
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    target.refusal = ERROR_ACCESS_DENIED;
  }
  return target;
}

namespace {

bool setDeleteOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

}  // namespace

Handle createExclusive(const std::string& path, Error& error) {
  // No sharing while it is written. Marked for deletion until it is complete,
  // so that a run ended by Ctrl+C, a closed console or the task manager leaves
  // nothing behind.
  const HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    return kNoHandle;
  }
  (void)setDeleteOnClose(file, true);  // where the file system cannot, the run removes it
  return reinterpret_cast<Handle>(file);
}

bool keepWhenClosed(Handle file, Error& error) {
  if (setDeleteOnClose(handleOf(file), false)) return true;
  error = GetLastError();
  return false;
}

Handle createAnonymous(const std::string& folder, Error& error) {
  wchar_t temporary[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  std::wstring where = folder.empty() ? std::wstring() : toUtf16(folder);
  if (where.empty()) {
    if (GetTempPathW(MAX_PATH + 1, temporary) == 0) {
      error = GetLastError();
      return kNoHandle;
    }
    where = temporary;
  }
  if (GetTempFileNameW(where.c_str(), L"drv", 0, name) == 0) {
    error = GetLastError();
    return kNoHandle;
  }
  const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    DeleteFileW(name);
    return kNoHandle;
  }
  return reinterpret_cast<Handle>(file);
}

Handle openDevice(const std::string& path, Error& error) {
  const HANDLE file =
      CreateFileW(toUtf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return kNoHandle;
  }
  return reinterpret_cast<Handle>(file);
}

Handle openStandardOutput(Error& error) {
  // Straight to the handle: the C runtime's text mode would turn 0x0A into 0x0D 0x0A.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE own = INVALID_HANDLE_VALUE;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    error = out == nullptr || out == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
    return kNoHandle;
  }
  return reinterpret_cast<Handle>(own);
}

void setPermissions(Handle, std::uint32_t) {}

namespace {

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  return where;
}

}  // namespace

bool writeWhole(Handle file, const std::uint8_t* data, std::size_t count,
                const std::uint64_t* offset, Error& error) {
  std::uint64_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxTransfer));
    DWORD written = 0;
    OVERLAPPED where = offset != nullptr ? at(*offset + done) : OVERLAPPED{};
    if (!WriteFile(handleOf(file), data + done, chunk, &written,
                   offset != nullptr ? &where : nullptr)) {
      error = GetLastError();
      return false;
    }
    if (written == 0) {
      error = ERROR_DISK_FULL;
      return false;
    }
    done += written;
  }
  return true;
}

// Windows gathers only page-aligned writes that bypass its cache (WriteFileGather):
// one positioned write per piece.
bool writeGathered(Handle file, std::uint64_t offset, const WritePiece* pieces, std::size_t count,
                   Error& error) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!writeAt(file, offset, pieces[i].data, pieces[i].size, error)) return false;
    offset += pieces[i].size;
  }
  return true;
}

bool truncateFile(Handle file, std::uint64_t size, Error& error) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end)) {
    error = GetLastError();
    return false;
  }
  return true;
}

std::size_t readAt(Handle file, std::uint64_t offset, std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED where = at(offset + done);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxTransfer));
    if (!ReadFile(handleOf(file), data + done, chunk, &got, &where) || got == 0) break;
    done += got;
  }
  return done;
}

std::size_t readForward(Handle file, std::uint8_t* data, std::size_t least, std::size_t most) {
  std::size_t done = 0;
  while (done < least) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(most - done, kMaxTransfer));
    // A pipe's writer that has gone ends it with ERROR_BROKEN_PIPE.
    if (!ReadFile(handleOf(file), data + done, chunk, &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

bool flushToDisk(Handle file, Error& error) {
  ++flushCalls;
  if (FlushFileBuffers(handleOf(file))) return true;
  error = GetLastError();
  return false;
}

bool closeFile(Handle file, Error& error) {
  if (CloseHandle(handleOf(file))) return true;
  error = GetLastError();
  return false;
}

bool replaceFile(const std::string& from, const std::string& to, Error& error) {
  // Write-through: the rename is on disk when it returns.
  if (MoveFileExW(toUtf16(from).c_str(), toUtf16(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = GetLastError();
  return false;
}

void removeFile(const std::string& path) noexcept { DeleteFileW(toUtf16(path).c_str()); }

// Windows has no flush of a folder entry: the rename is written through.
void flushFolderOf(const std::string&) noexcept { ++flushCalls; }

// A console interrupt ends the process while the temporary file is open
// without sharing, so it could not be removed from a handler: not tracked.
int trackTemporary(const std::string&) noexcept { return -1; }
void untrackTemporary(int) noexcept {}

}  // namespace platform

void removeTemporariesOnInterrupt() {}

// A console's Ctrl+C and close events end the process with the temporary file
// still open without sharing: there is nothing a handler could remove.
SignalCleanupScope::SignalCleanupScope() = default;
SignalCleanupScope::~SignalCleanupScope() = default;
void removeLiveTemporaries() noexcept {}

// As the system names the path: what GetFullPathNameW gives, a verbatim path ("\\?\C:\...") as
// it stands (the system would not collapse its "." or ".." either).
std::string fullPath(const std::string& path) {
  if (path.empty() || platform::isVerbatim(path)) return path;
  const std::optional<std::wstring> full = platform::systemFullPath(path);
  return full ? toUtf8(*full) : path;
}

InputFile InputFile::open(const std::string& path) {
  // Others may read the input while it is read, but not write it.
  const HANDLE file =
      CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  const auto refuse = [&path](DWORD error) {
    throw RunError(fileErrorText("Cannot open file", path, platform::systemReason(error)));
  };
  if (file == INVALID_HANDLE_VALUE) refuse(GetLastError());
  // A pipe is read forward; a device (a console, NUL, a port) is no input.
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_PIPE)
    return InputFile(reinterpret_cast<std::intptr_t>(file), path, 0, false);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(file);
    refuse(ERROR_INVALID_FUNCTION);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) size.QuadPart = 0;
  return InputFile(reinterpret_cast<std::intptr_t>(file), path,
                   static_cast<std::uint64_t>(size.QuadPart));
}

InputFile InputFile::standardInput() {
  // A handle of its own, so that closing the input leaves the process's alone.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE own = INVALID_HANDLE_VALUE;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    const DWORD error =
        in == nullptr || in == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
    throw RunError("Cannot read standard input. " + trimmedReason(platform::systemReason(error)));
  }
  return InputFile(reinterpret_cast<std::intptr_t>(own), "-", 0, false);
}

void InputFile::close() noexcept {
  if (handle_ != kClosedHandle) CloseHandle(platform::handleOf(handle_));
  handle_ = kClosedHandle;
}

}  // namespace drelvik
