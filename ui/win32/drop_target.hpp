// Files dropped on the Win32 window, as on the Qt one: one file fills Flashfile and Output, on
// Output it sets Output only; several files, a folder or anything that is no file are refused
// by the drag cursor before the drop (an OLE drop target: WM_DROPFILES cannot refuse).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <ole2.h>
#include <windows.h>

#include <optional>
#include <string>

namespace drelvik::win32 {

class TForm1;

// The one file that `data` names (CF_HDROP), when it names exactly one and that is no folder.
std::optional<std::wstring> droppedFile(IDataObject* data);

// Registers the window's drop target (OLE must be initialised on the thread) and returns it;
// the window revokes it when it is destroyed. nullptr where the system refuses.
IDropTarget* acceptFileDrops(TForm1& form);

}  // namespace drelvik::win32
