// Drives drelvik.exe from outside, as another program on the desktop: starts it, brings up
// the error box and the open dialog in turn, closes the window and waits for the program to
// end. After each state it prints one word (window, error, open) and waits for a line on
// stdin, the cue of scripts/screenshot-windows.sh; with --no-wait it goes straight on (CTest).
//
//   drelvik_screenshot_driver drelvik.exe [--no-wait]
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Polls for up to ten seconds.
template <typename Found>
HWND waitFor(Found found) {
  for (int i = 0; i < 1000; ++i) {
    if (const HWND window = found()) return window;
    Sleep(10);
  }
  return nullptr;
}

HWND topLevel(const wchar_t* windowClass, const wchar_t* title) {
  return waitFor([&] {
    const HWND window = FindWindowW(windowClass, title);
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
  });
}

bool waitForCue = true;

bool announce(const char* state) {
  std::printf("%s\n", state);
  std::fflush(stdout);
  char line[64];
  return !waitForCue || std::fgets(line, sizeof line, stdin) != nullptr;
}

int fail(const char* what) {
  std::fprintf(stderr, "screenshot driver: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::wstring(argv[2]) != L"--no-wait"))
    return fail("usage: drelvik_screenshot_driver drelvik.exe [--no-wait]");
  waitForCue = argc == 2;
  std::wstring program = argv[1];
  // A Linux path from CTest under Wine: Wine shows the Linux root as drive Z:.
  if (program.starts_with(L"/")) program = L"Z:" + program;
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fail("drelvik.exe does not start");
  }
  const HWND form = topLevel(L"TForm1", nullptr);
  if (form == nullptr) return fail("no window");
  Sleep(500);  // drawn
  if (!announce("window")) return 1;

  // Process with the empty Flashfile field: the open error.
  PostMessageW(FindWindowExW(form, nullptr, L"Button", L"Process"), BM_CLICK, 0, 0);
  const HWND box = topLevel(L"#32770", L"Drelvik");
  if (box == nullptr) return fail("no error box");
  Sleep(500);
  if (!announce("error")) return 1;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  waitFor([&] { return IsWindow(box) ? nullptr : form; });

  PostMessageW(FindWindowExW(form, nullptr, L"Button", L"..."), BM_CLICK, 0, 0);
  const HWND dialog = topLevel(L"#32770", L"Select your flash-file");
  if (dialog == nullptr) return fail("no open dialog");
  Sleep(1500);  // the folder's files listed
  if (!announce("open")) return 1;
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  waitFor([&] { return IsWindow(dialog) ? nullptr : form; });

  PostMessageW(form, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!ended) return fail("drelvik.exe does not end");
  return status == 0 ? 0 : fail("drelvik.exe ends with an error status");
}
