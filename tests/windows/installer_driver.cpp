// Drives the installed Drelvik from inside the Wine prefix, for scripts/check-windows-installer.sh:
//
//   drelvik_installer_driver run PROGRAM [ARGUMENT...]
//       runs PROGRAM and waits until it and every process it started have ended (an NSIS
//       uninstaller goes on in a copy of itself and its first process ends at once); exits
//       with PROGRAM's status.
//   drelvik_installer_driver open FILE
//       opens FILE as a double-click in Explorer does: the "open" command of the file type
//       that FILE's ending names, "%1" replaced by FILE, and reports the window that comes up
//       (below).
//   drelvik_installer_driver open-with FILE
//       opens FILE with the command that "Open with" > Drelvik runs
//       (Applications\drelvik.exe\shell\open\command).
//
// The classes are read as Windows shows them in HKCR: the user's (HKCU\Software\Classes) over
// the machine's. Wine 8's HKCR and its ShellExecuteEx see only the machine's, so a per-user
// install is opened here as Windows would open it.
//
//   drelvik_installer_driver pages SETUP
//       starts SETUP and goes through its pages as a person does: on each page it prints
//       "page N LEFT TOP WIDTH HEIGHT" (the setup window on the screen), waits for a line on
//       stdin (the cue of scripts/screenshot-installer.sh) and presses the page's default
//       button; on the last page, Finish, "Start Drelvik" is unticked first.
//
// Both open commands find Drelvik's window, print its Flashfile and Output fields as read from
// the window ("Flashfile: ...", "Output: ...", UTF-8), close it and print "status N" once the
// program has ended.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <optional>
#include <string>
#include <utility>

#include "core/format/utf16.hpp"
#include "tests/windows/other_window.hpp"

namespace {

using namespace drelvik::testing;
using drelvik::toUtf8;

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int fail(const std::string& what) {
  const std::string line = "installer driver: " + what + '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 1;
}

// Quotes only where a blank needs them: NSIS takes "/S" in quotes for no option.
std::wstring quoted(const std::wstring& argument) {
  return argument.find_first_of(L" \t") == std::wstring::npos ? argument : L'"' + argument + L'"';
}

// Runs `commandLine` in a job and waits, two minutes at most, until no process of the job is
// left; the first process's exit status, or -1. Under Wine the first window program of a
// server starts the desktop process (explorer.exe), which would join the job and stay: the
// desktop must be up already, as it is once any window has been shown.
int runToTheLast(std::wstring commandLine) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (job == nullptr || !CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, 120000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  for (int i = 0; i < 12000; ++i) {
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0)
      break;
    Sleep(10);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(job);
  return accounting.ActiveProcesses == 0 ? static_cast<int>(status) : -1;
}

// Reads the window of the Drelvik that `process` is, closes it and waits for its end.
int reportWindow(HANDLE process) {
  const auto abandon = [process](const std::string& what) {
    TerminateProcess(process, 1);
    return fail(what);
  };
  const HWND form = topLevel(GetProcessId(process), L"TForm1", L"Drelvik v1.3");
  if (form == nullptr) return abandon("no Drelvik window");
  const std::vector<HWND> edits = controlsOf(form, L"Edit");  // Flashfile, Output, Machine
  if (edits.size() < 2) return abandon("no Flashfile and Output fields");
  print("Flashfile: " + toUtf8(textOf(edits[0])) + "\nOutput: " + toUtf8(textOf(edits[1])) + '\n');
  PostMessageW(form, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) return abandon("Drelvik never ended");
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  print("status " + std::to_string(status) + '\n');
  CloseHandle(process);
  return 0;
}

// A value of the classes as HKCR shows them on Windows: the user's first, then the machine's.
std::optional<std::wstring> classValue(const std::wstring& key) {
  wchar_t value[2048] = {};
  for (const auto& [root, prefix] :
       {std::pair{HKEY_CURRENT_USER, L"Software\\Classes\\"}, std::pair{HKEY_CLASSES_ROOT, L""}}) {
    DWORD size = sizeof value;
    if (RegGetValueW(root, (prefix + key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) ==
            ERROR_SUCCESS &&
        value[0] != L'\0')
      return std::wstring(value);
  }
  return std::nullopt;
}

int runCommand(const std::optional<std::wstring>& command, const std::wstring& file) {
  if (!command) return fail("no command for the file");
  std::wstring line = *command;
  const std::size_t at = line.find(L"%1");
  if (at == std::wstring::npos) return fail("the command takes no file: " + toUtf8(line));
  line.replace(at, 2, file);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return fail("the command does not start: " + toUtf8(line));
  CloseHandle(process.hThread);
  return reportWindow(process.hProcess);
}

int openAsDoubleClicked(const std::wstring& file) {
  const std::size_t dot = file.find_last_of(L".\\");
  if (dot == std::wstring::npos || file[dot] != L'.') return fail("the file has no ending");
  const auto type = classValue(file.substr(dot));
  if (!type) return fail("the ending names no file type");
  return runCommand(classValue(*type + L"\\shell\\open\\command"), file);
}

int openWith(const std::wstring& file) {
  return runCommand(classValue(L"Applications\\drelvik.exe\\shell\\open\\command"), file);
}

// The texts a page shows, which tell one page from the next.
std::wstring textsOf(HWND page) {
  std::wstring texts;
  for (HWND child = nullptr; (child = FindWindowExW(page, child, nullptr, nullptr)) != nullptr;)
    texts += textOf(child) + L'\n';
  return texts;
}

// The page now shown in NSIS's window: the dialog inside it.
HWND shownPage(HWND setup) {
  for (HWND child = nullptr;
       (child = FindWindowExW(setup, child, L"#32770", nullptr)) != nullptr;) {
    if (IsWindowVisible(child)) return child;
  }
  return nullptr;
}

int goThroughPages(const std::wstring& setupPath) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring line = quoted(setupPath);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return fail("the setup program does not start");
  CloseHandle(process.hThread);
  const HWND setup = topLevel(process.dwProcessId, L"#32770", nullptr);
  if (setup == nullptr) return fail("no setup window");
  std::wstring texts;
  for (int shown = 1; WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++shown) {
    // The next page, once the installation on the page before has finished.
    const HWND button = GetDlgItem(setup, IDOK);
    const HWND page = waitFor([setup, &texts, button]() -> HWND {
      const HWND now = shownPage(setup);
      return now != nullptr && IsWindowVisible(setup) && IsWindowEnabled(button) &&
                     textsOf(now) != texts
                 ? now
                 : nullptr;
    });
    if (page == nullptr) break;
    texts = textsOf(page);
    RedrawWindow(setup, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rect = {};
    GetWindowRect(setup, &rect);
    print("page " + std::to_string(shown) + ' ' + std::to_string(rect.left) + ' ' +
          std::to_string(rect.top) + ' ' + std::to_string(rect.right - rect.left) + ' ' +
          std::to_string(rect.bottom - rect.top) + '\n');
    char cue[16];
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), cue, 1, &got, nullptr);
    // The finish page's "Start Drelvik" box.
    for (HWND box = nullptr; (box = FindWindowExW(page, box, L"Button", nullptr)) != nullptr;) {
      SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    const bool last = textOf(button) == L"&Finish";
    PostMessageW(button, BM_CLICK, 0, 0);
    if (last) break;
  }
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  CloseHandle(process.hProcess);
  return ended ? 0 : fail("the setup program did not end");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"run" && argc > 2) {
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i == 2 ? L"" : L" ") + quoted(argv[i]);
    return runToTheLast(line);
  }
  if (command == L"open" && argc == 3) return openAsDoubleClicked(argv[2]);
  if (command == L"open-with" && argc == 3) return openWith(argv[2]);
  if (command == L"pages" && argc == 3) return goThroughPages(argv[2]);
  return fail(
      "usage: drelvik_installer_driver run PROGRAM [ARGUMENT...] | open FILE | "
      "open-with FILE | pages SETUP");
}
