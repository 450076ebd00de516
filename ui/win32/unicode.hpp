// UTF-8 inside the program, UTF-16 at the Windows calls: the two conversions.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace drelvik::win32 {

// Converts in two passes: the first call, given no buffer, only measures, and the second fills a
// string of exactly that length.
inline std::wstring toUtf16(std::string_view utf8) {
  // Windows rejects a source length of 0, so empty text never reaches it.
  if (utf8.empty()) return {};
  // The explicit size means no terminator is needed or counted: the two bytes of "é" give length
  // 1.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

inline std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // Counts bytes, not characters: "€" is one UTF-16 unit but gives 3.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  // For CP_UTF8 the last two arguments, default character and its flag, must be null or the call
  // fails.
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                      nullptr, nullptr);
  return bytes;
}

}  // namespace drelvik::win32
