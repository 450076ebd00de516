// The system's open and save dialogs, set up as the window asks.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <commdlg.h>

#include <optional>
#include <string>

namespace drelvik::win32 {

enum class FileDialogKind { Open, Save };

// What one dialog is shown with; the structure points into the strings beside it.
struct FileDialogSetup {
  std::wstring title;
  std::wstring filter;  // label, '\0', pattern, '\0', '\0'
  wchar_t file[MAX_PATH] = {};
  OPENFILENAMEW settings = {};
};

// Fills `setup` for a dialog of `kind` owned by `owner`.
void prepareFileDialog(FileDialogKind kind, HWND owner, FileDialogSetup& setup);

// Shows the dialog; the chosen file's full path, or nothing when the user cancels.
std::optional<std::wstring> chooseFile(FileDialogKind kind, HWND owner);

}  // namespace drelvik::win32
