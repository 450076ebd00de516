// drelvik.exe's command line: split as the system splits it and read by the windows' one rule.
#include "ui/win32/command_line.hpp"

#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>

#include <vector>

#include "core/format/utf16.hpp"
#include "ui/win32/main_form.hpp"

namespace drelvik::win32 {
namespace {

constexpr char kProgram[] = "drelvik";

std::vector<std::string> argumentsAfterName(const wchar_t* commandLine) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(commandLine, &count);
  std::vector<std::string> arguments;
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(split[i]));
  LocalFree(split);
  return arguments;
}

// Writes `text` whole to a standard handle; false where there is none to write to.
bool writeToStandard(DWORD which, const std::string& text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) == FILE_TYPE_UNKNOWN)
    return false;
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD now = 0;
    if (!WriteFile(handle, text.data() + written, static_cast<DWORD>(text.size() - written), &now,
                   nullptr) ||
        now == 0)
      return false;
    written += now;
  }
  return true;
}

}  // namespace

std::wstring fullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size it needs, its NUL included
  }
}

WindowStart readCommandLine(const wchar_t* commandLine) {
  const StartArguments arguments = parseStartArguments(argumentsAfterName(commandLine));
  WindowStart start;
  start.kind = arguments.kind;
  switch (arguments.kind) {
    case StartArguments::Kind::Help:
      start.text = startHelpText(
          kProgram, "Drelvik takes apart BABE flash and loader files in its window.\n");
      break;
    case StartArguments::Kind::Version:
      start.text = startVersionText();
      break;
    case StartArguments::Kind::UsageError:
      start.text = arguments.error + '\n' + startUsageHint(kProgram);
      break;
    case StartArguments::Kind::Window:
      if (arguments.file) start.file = fullPath(toUtf16(*arguments.file));
      break;
  }
  return start;
}

int answerWithoutWindow(const WindowStart& start) {
  const bool mistake = start.kind == StartArguments::Kind::UsageError;
  const std::string written =
      mistake ? std::string(kProgram) + ": " + start.text + '\n' : start.text;
  if (writeToStandard(mistake ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, written))
    return mistake ? 2 : 0;
  std::string shown = start.text;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  MessageBoxW(nullptr, toUtf16(shown).c_str(), toUtf16(kApplicationTitle).c_str(),
              static_cast<UINT>(MB_OK | (mistake ? MB_ICONERROR : MB_ICONINFORMATION)));
  return mistake ? 2 : 0;
}

int startDrelvik(int showCommand) {
  const WindowStart start = readCommandLine(GetCommandLineW());
  if (start.kind != StartArguments::Kind::Window) return answerWithoutWindow(start);
  // Drag and drop takes OLE, in a single-threaded apartment on the window's thread.
  const HRESULT ole = OleInitialize(nullptr);
  const int status = runDrelvik(showCommand, start.file);
  if (SUCCEEDED(ole)) OleUninitialize();
  return status;
}

}  // namespace drelvik::win32
