// drelvik.exe's command line: split as the system splits it and read by the windows' one rule
// (ui/start_command.hpp), so that `drelvik.exe FILE` starts as the Qt window's `drelvik FILE`.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "ui/start_command.hpp"

namespace drelvik::win32 {

struct WindowStart {
  StartArguments::Kind kind = StartArguments::Kind::Window;
  // Window: the file to start with, as the open dialog gives it: its full path.
  std::optional<std::wstring> file;
  // Help, Version: the answer; UsageError: the complaint and the hint after it.
  std::string text;
};

// Reads a whole command line, the program first, split by CommandLineToArgvW.
WindowStart readCommandLine(const wchar_t* commandLine);

// `path` as GetFullPathNameW makes it, of any length; `path` itself where that fails.
std::wstring fullPath(const std::wstring& path);

// Shows the answer of a start that opens no window: on the standard output (the complaint on
// the standard error) where the program has one, as when started from a script, else in a
// message box. Returns the exit status: 0, or 2 for a mistake.
int answerWithoutWindow(const WindowStart& start);

// The program: its command line, then the window.
int startDrelvik(int showCommand);

}  // namespace drelvik::win32
