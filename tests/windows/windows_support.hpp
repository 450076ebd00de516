// Helpers for the Windows-only tests: UTF-8 <-> UTF-16, the system's messages, full paths.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/format/utf16.hpp"

namespace drelvik::testing {

inline std::wstring wide(const std::string& utf8) { return toUtf16(utf8); }

inline std::string utf8(const std::wstring& text) { return toUtf8(text); }

inline std::string utf8(const std::filesystem::path& path) { return utf8(path.wstring()); }

// The message FormatMessageW gives for `code`, exactly as the system words it.
inline std::wstring rawSystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  return text;
}

// The system's message as error texts carry it: no trailing blanks, line breaks or full stops.
inline std::string reasonText(DWORD code) {
  std::wstring text = rawSystemMessage(code);
  while (!text.empty() && std::wstring(L" \t\r\n.").find(text.back()) != std::wstring::npos) {
    text.pop_back();
  }
  return utf8(text);
}

// What the system makes of a path: absolute, drive-relative and '/' resolved.
inline std::string systemFullPath(const std::string& path) {
  const std::wstring in = wide(path);
  const DWORD length = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  std::wstring out(length, L'\0');
  const DWORD written = GetFullPathNameW(in.c_str(), length, out.data(), nullptr);
  out.resize(written);
  return utf8(out);
}

// Names of the files below `folder`, relative to it, '/'-separated, as UTF-8.
inline std::set<std::string> filesBelow(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.insert(utf8(entry.path().lexically_relative(folder).generic_wstring()));
  }
  return names;
}

// An open handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Opens `path` as another program would, with the given access and sharing; the
// error code is left in `error` (0 on success).
inline Handle openAs(const std::string& path, DWORD access, DWORD share, DWORD& error) {
  const HANDLE handle = CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return Handle(handle);
}

}  // namespace drelvik::testing
