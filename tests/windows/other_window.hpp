// Another program's windows, found and read from outside as a person on the desktop meets them:
// for the drivers that start drelvik.exe (the screenshots' and the installer's).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace drelvik::testing {

// Polls for up to ten seconds.
template <typename Found>
inline HWND waitFor(Found found) {
  for (int i = 0; i < 1000; ++i) {
    if (const HWND window = found()) return window;
    Sleep(10);
  }
  return nullptr;
}

// A visible top-level window of `process` with that class and, unless null, title, now or
// nullptr: other programs on the desktop (the window's own tests, run in parallel) have
// windows of the same class.
inline HWND shownWindow(DWORD process, const wchar_t* windowClass, const wchar_t* title) {
  struct Search {
    DWORD process;
    const wchar_t* windowClass;
    const wchar_t* title;
    HWND found;
  } search = {process, windowClass, title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) {
        auto& wanted = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t text[256] = {};
        GetClassNameW(window, text, 256);
        if (owner != wanted.process || !IsWindowVisible(window) ||
            lstrcmpW(text, wanted.windowClass) != 0)
          return TRUE;
        GetWindowTextW(window, text, 256);
        if (wanted.title != nullptr && lstrcmpW(text, wanted.title) != 0) return TRUE;
        wanted.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// That window, waited for.
inline HWND topLevel(DWORD process, const wchar_t* windowClass, const wchar_t* title) {
  return waitFor([=] { return shownWindow(process, windowClass, title); });
}

// The window's controls of `windowClass` in their order (the order of its tab stops).
inline std::vector<HWND> controlsOf(HWND form, const wchar_t* windowClass) {
  std::vector<HWND> found;
  for (HWND child = nullptr; (child = FindWindowExW(form, child, windowClass, nullptr)) != nullptr;)
    found.push_back(child);
  return found;
}

// An edit field's text; asked for with WM_GETTEXT, which GetWindowText does not send to
// another program's windows.
inline std::wstring textOf(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                            reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

}  // namespace drelvik::testing
