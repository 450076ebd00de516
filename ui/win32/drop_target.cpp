// Files dropped on the Win32 window: an OLE drop target over the whole form.
#include "ui/win32/drop_target.hpp"

#include <shellapi.h>

#include "ui/file_drop_rule.hpp"
#include "ui/win32/com_object.hpp"
#include "ui/win32/main_form.hpp"

namespace drelvik::win32 {
namespace {

bool isFolder(const std::wstring& path) {
  // Past MAX_PATH the system reads a full path only in its verbatim form.
  std::wstring asked = path;
  if (path.size() >= MAX_PATH && path.size() > 2 && path[1] == L':')
    asked = L"\\\\?\\" + path;
  else if (path.size() >= MAX_PATH && path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\"))
    asked = L"\\\\?\\UNC\\" + path.substr(2);
  const DWORD attributes = GetFileAttributesW(asked.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD harmlessEffect(DWORD offered) {
  const auto action =
      harmlessDropAction((offered & DROPEFFECT_COPY) != 0, (offered & DROPEFFECT_LINK) != 0);
  if (!action) return DROPEFFECT_NONE;
  return *action == DropAction::Copy ? DROPEFFECT_COPY : DROPEFFECT_LINK;
}

class FormDropTarget final : public ComObject<IDropTarget> {
 public:
  explicit FormDropTarget(TForm1& form) : ComObject(IID_IDropTarget), form_(form) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    if (effect == nullptr) return E_INVALIDARG;
    file_ = droppedFile(data);
    *effect = file_ ? harmlessEffect(*effect) : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    if (effect == nullptr) return E_INVALIDARG;
    *effect = file_ ? harmlessEffect(*effect) : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    file_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    if (effect == nullptr) return E_INVALIDARG;
    file_.reset();
    const std::optional<std::wstring> file = droppedFile(data);
    *effect = file ? harmlessEffect(*effect) : DROPEFFECT_NONE;
    if (*effect == DROPEFFECT_NONE) return S_OK;
    if (onOutputField(at)) {
      SetWindowTextW(form_.Edit4, file->c_str());
    } else {
      form_.inputFileChosen(*file);
    }
    return S_OK;
  }

 private:
  bool onOutputField(POINTL at) const {
    POINT point = {at.x, at.y};
    if (!ScreenToClient(form_.handle(), &point)) return false;
    return ChildWindowFromPointEx(form_.handle(), point, CWP_SKIPINVISIBLE) == form_.Edit4;
  }

  TForm1& form_;
  std::optional<std::wstring> file_;  // what the drag in progress names
};

}  // namespace

std::optional<std::wstring> droppedFile(IDataObject* data) {
  if (data == nullptr) return std::nullopt;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (data->GetData(&format, &medium) != S_OK) return std::nullopt;
  std::optional<std::wstring> file;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const auto drop = static_cast<HDROP>(medium.hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (count == 1) {
      std::wstring path(DragQueryFileW(drop, 0, nullptr, 0), L'\0');
      if (!path.empty())
        path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size() + 1)));
      if (takesDroppedNames(path.empty() ? 0 : 1, 0, !path.empty() && isFolder(path)))
        file = std::move(path);
    }
  }
  ReleaseStgMedium(&medium);
  return file;
}

IDropTarget* acceptFileDrops(TForm1& form) {
  auto* target = new FormDropTarget(form);
  const HRESULT registered = RegisterDragDrop(form.handle(), target);
  // The system holds its own reference from here on, until the window revokes it.
  target->Release();
  return SUCCEEDED(registered) ? target : nullptr;
}

}  // namespace drelvik::win32
