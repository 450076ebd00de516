// Drives drelvik.exe from outside, as another program on the desktop: starts it, chooses ELF
// and a machine, brings up the error box and the open dialog in turn, runs the picture files
// (damaged.mbn as Raw, sparse.mbn as ELF, wrapping.mbn as Raw) and shows each one's picture,
// closes the window and waits for the program to end. After each state it prints one word
// (window, error, open, picture-damaged, picture-tooltip, picture-sparse, picture-wrapping; the
// tooltip is that of the damaged image's first run of data under the mouse), for the window's
// states followed by its outer rectangle on the screen (left top width height), and waits for a
// line on stdin, the cue of scripts/screenshot-windows.sh; with --no-wait it goes straight on
// (CTest).
//
//   drelvik_screenshot_driver drelvik.exe [--no-wait]
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/picture_files.hpp"
#include "tests/windows/other_window.hpp"

namespace {

using namespace drelvik::testing;

bool waitForCue = true;

// `window` painted as it now stands: whatever it had to paint is painted, and its thread has
// handled every message sent before this one.
void drawn(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
}

// The first child of `window`, at any depth, of that class.
HWND childOf(HWND window, const wchar_t* windowClass) {
  struct Search {
    const wchar_t* windowClass;
    HWND found;
  } search = {windowClass, nullptr};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) {
        auto& wanted = *reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        GetClassNameW(child, text, 256);
        if (lstrcmpW(text, wanted.windowClass) != 0) return TRUE;
        wanted.found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Posts `command` to `window` until the window is gone (a dialog still setting itself up
// may drop it); false after ten seconds.
bool closeWith(HWND window, UINT message, WPARAM command) {
  for (int i = 0; i < 100 && IsWindow(window); ++i) {
    PostMessageW(window, message, command, 0);
    Sleep(100);
  }
  return !IsWindow(window);
}

// `window`: the state is one of that window's, whose rectangle follows the word.
bool announce(const char* state, HWND window = nullptr) {
  RECT rect = {};
  if (window != nullptr && GetWindowRect(window, &rect)) {
    std::printf("%s %ld %ld %ld %ld\n", state, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
  } else {
    std::printf("%s\n", state);
  }
  std::fflush(stdout);
  char line[64];
  return !waitForCue || std::fgets(line, sizeof line, stdin) != nullptr;
}

// The Format list's item `index` chosen, as a click on it chooses it.
void chooseFormat(HWND form, HWND formats, int index) {
  SendMessageW(formats, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(formats), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(formats));
}

// Process pressed on the input `input` with output `output`; true once the run has ended.
// The log is emptied first: a run clears it and catches up on its messages once before its
// first line, and takes none after that until it has ended, so the window's thread answers
// with lines in the log only once the run is through.
bool runFile(HWND form, const std::wstring& input, const std::wstring& output) {
  const std::vector<HWND> edits = controlsOf(form, L"Edit");          // Flashfile, Output, Machine
  const HWND memo = FindWindowExW(form, nullptr, L"TMemo", nullptr);  // the log
  if (edits.size() < 2 || memo == nullptr) return false;
  SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(input.c_str()));
  SendMessageW(edits[1], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(output.c_str()));
  SendMessageW(memo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  PostMessageW(FindWindowExW(form, nullptr, L"Button", L"&Process"), BM_CLICK, 0, 0);
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (GetTickCount64() < deadline) {
    DWORD_PTR ignored = 0;
    // The run works beside the window: it has ended once its lines are in the log and Process
    // reads Process again, not Cancel.
    if (SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) &&
        !textOf(memo).empty() && FindWindowExW(form, nullptr, L"Button", L"&Process") != nullptr)
      return true;
    Sleep(10);
  }
  std::fwprintf(stderr, L"the log: %ls\n", textOf(memo).c_str());
  return false;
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
  // drelvik.exe is never left behind, where it would keep CTest waiting on its output.
  const auto abandon = [&process](const char* what) {
    TerminateProcess(process.hProcess, 1);
    return fail(what);
  };
  const HWND form = topLevel(process.dwProcessId, L"TForm1", nullptr);
  if (form == nullptr) return abandon("no window");
  // ELF chosen in the Format list, as a click on it does, and a machine typed: Machine is
  // the last edit field the window made.
  const HWND formats = FindWindowExW(form, nullptr, L"ComboBox", nullptr);
  if (formats == nullptr) return abandon("no Format list");
  SendMessageW(formats, CB_SETCURSEL, 1, 0);
  SendMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(formats), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(formats));
  HWND machine = nullptr;
  for (HWND edit = nullptr; (edit = FindWindowExW(form, edit, L"Edit", nullptr)) != nullptr;)
    machine = edit;
  if (machine == nullptr || !IsWindowEnabled(machine)) return abandon("no Machine field for ELF");
  SendMessageW(machine, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"arm"));
  drawn(form);
  if (!announce("window", form)) return abandon("no cue");

  // Process with the empty Flashfile field: the open error. The button's text marks its
  // access key.
  PostMessageW(FindWindowExW(form, nullptr, L"Button", L"&Process"), BM_CLICK, 0, 0);
  const HWND box = topLevel(process.dwProcessId, L"#32770", L"Drelvik");
  if (box == nullptr) return abandon("no error box");
  drawn(box);
  if (!announce("error")) return abandon("no cue");
  if (!closeWith(box, WM_COMMAND, IDOK)) return abandon("the error box does not close");

  PostMessageW(FindWindowExW(form, nullptr, L"Button", L"..."), BM_CLICK, 0, 0);
  const HWND dialog = topLevel(process.dwProcessId, L"#32770", L"Select your flash-file");
  if (dialog == nullptr) return abandon("no open dialog");
  // The folder's files listed (the process's folder, the build folder, is never empty).
  if (waitFor([dialog] {
        const HWND list = childOf(dialog, L"SysListView32");
        return list != nullptr && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0 ? list : nullptr;
      }) == nullptr)
    return abandon("the open dialog lists no file");
  drawn(dialog);
  if (!announce("open")) return abandon("no cue");
  if (!closeWith(dialog, WM_COMMAND, IDCANCEL)) return abandon("the open dialog does not close");

  // The picture files, written into a folder of the driver's own that goes at the end.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / ("drelvik-pictures-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  bool ran = true;
  for (const drelvik::testing::PictureFile& file : drelvik::testing::pictureFiles()) {
    const std::filesystem::path input = folder / file.name;
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()),
               static_cast<std::streamsize>(file.bytes.size()));
    // The sparse image's 1.5 GiB stay out of a raw file: it is written as ELF.
    const bool elf = file.name == "sparse.mbn";
    chooseFormat(form, formats, elf ? 1 : 0);
    if (!runFile(form, input.wstring(), input.wstring() + (elf ? L".elf" : L".raw"))) {
      ran = false;
      break;
    }
    drawn(form);
    const std::string state = "picture-" + file.name.substr(0, file.name.find('.'));
    if (!announce(state.c_str(), form)) {
      ran = false;
      break;
    }
    if (file.name != "damaged.mbn") continue;
    // The mouse on the first run of data: its tooltip, which may reach beyond the window.
    POINT onData = {40, 20};
    ClientToScreen(FindWindowExW(form, nullptr, L"TImage", nullptr), &onData);
    SetCursorPos(onData.x, onData.y);
    // Shown once the pointer has rested there for the tooltip's delay.
    const HWND tip = topLevel(process.dwProcessId, L"tooltips_class32", nullptr);
    if (tip == nullptr) {
      ran = false;
      break;
    }
    drawn(tip);
    if (!announce("picture-tooltip")) {
      ran = false;
      break;
    }
    SetCursorPos(0, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ran) return abandon("a picture file's run does not end");

  closeWith(form, WM_CLOSE, 0);
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
    return abandon("drelvik.exe does not end");
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status == 0 ? 0 : fail("drelvik.exe ends with an error status");
}
