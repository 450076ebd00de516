// What our own controls' window procedures do alike: the state they keep, their painting.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>

namespace drelvik::win32 {

// The control's state in its GWLP_USERDATA, made at WM_NCCREATE; nullptr before that and after
// the control's WM_NCDESTROY, which deletes it.
template <typename State>
State* controlState(HWND control, UINT message) {
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(control, GWLP_USERDATA));
  if (message == WM_NCCREATE && state == nullptr) {
    state = new State;
    SetWindowLongPtrW(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  return state;
}

// WM_ERASEBKGND (nothing to erase), WM_PAINT and WM_PRINTCLIENT handed to `paint(dc)`; other
// messages are left to the caller.
template <typename Paint>
std::optional<LRESULT> paintMessage(HWND control, UINT message, WPARAM wParam, Paint&& paint) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paintStruct;
      const HDC dc = BeginPaint(control, &paintStruct);
      paint(dc);
      EndPaint(control, &paintStruct);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint(reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace drelvik::win32
