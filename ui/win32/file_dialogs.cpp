// The system's open and save dialogs, set up as the window asks.
#include "ui/win32/file_dialogs.hpp"

#include "ui/form_layout.hpp"
#include "ui/win32/main_form.hpp"

namespace drelvik::win32 {

void prepareFileDialog(FileDialogKind kind, HWND owner, FileDialogSetup& setup) {
  const form::FileDialogDesign& design =
      kind == FileDialogKind::Save ? form::kSaveDialog : form::kOpenDialog;
  setup.title = toUtf16(design.title);
  // One entry whose pattern lets every file through, whatever the label says.
  setup.filter = toUtf16(design.filterLabel);
  setup.filter += L'\0';
  setup.filter += toUtf16(form::kFilterPattern);
  setup.filter += L'\0';
  setup.filter += L'\0';
  setup.file[0] = L'\0';

  OPENFILENAMEW& settings = setup.settings;
  settings = OPENFILENAMEW{};
  settings.lStructSize = sizeof settings;
  settings.hwndOwner = owner;
  settings.lpstrFilter = setup.filter.c_str();
  settings.nFilterIndex = 1;
  settings.lpstrFile = setup.file;
  settings.nMaxFile = MAX_PATH;  // a path of up to 259 characters
  settings.lpstrTitle = setup.title.c_str();
  // No default extension and no initial folder. A typed name of a missing file is taken (no
  // OFN_FILEMUSTEXIST or OFN_PATHMUSTEXIST), and the dialog leaves the current directory at
  // the chosen file's folder (no OFN_NOCHANGEDIR), where Loader runs put their files.
  settings.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (kind == FileDialogKind::Save) settings.Flags |= OFN_OVERWRITEPROMPT;
}

std::optional<std::wstring> chooseFile(FileDialogKind kind, HWND owner) {
  FileDialogSetup setup;
  prepareFileDialog(kind, owner, setup);
  const BOOL chosen = kind == FileDialogKind::Save ? GetSaveFileNameW(&setup.settings)
                                                   : GetOpenFileNameW(&setup.settings);
  // Cancelled, or a path too long for the buffer: nothing changes.
  if (!chosen) return std::nullopt;
  return std::wstring(setup.file);
}

}  // namespace drelvik::win32
