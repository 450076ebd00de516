// The Win32 window's log view: every line of the run in order, drawn from a compact store, only
// the lines in sight laid out and wrapped at the view's width; text selectable with the mouse,
// Ctrl+A and Ctrl+C (and its menu) copy it. WM_GETTEXT gives the whole log, its lines ended by
// "\r\n" as a text box gives them, and WM_SETTEXT puts the lines of a text in its place.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelvik::win32 {

inline constexpr wchar_t kLogViewClass[] = L"TMemo";
void registerLogView();

// A place in the text: a line and a position in its UTF-16 text.
struct LogPosition {
  std::size_t line = 0;
  int column = 0;
  auto operator<=>(const LogPosition&) const = default;
};

void clearLog(HWND view);
// Adds a line at the end. It comes into sight when the view is next painted or asked where it
// stands: a run's many lines cost one layout of the lines in sight, not one each.
void appendLogLine(HWND view, std::string_view utf8);
std::size_t logLineCount(HWND view);
std::wstring logLine(HWND view, std::size_t index);
// The first and the last line in sight, wholly or in part.
std::size_t firstLogLineInSight(HWND view);
std::size_t lastLogLineInSight(HWND view);
void scrollLogToEnd(HWND view);
void selectLog(HWND view, LogPosition from, LogPosition to);
// The marked text, lines ended by "\r\n".
std::wstring selectedLogText(HWND view);
// How many times a line has been laid out since the view was made.
std::uint64_t logLayoutCount(HWND view);

}  // namespace drelvik::win32
