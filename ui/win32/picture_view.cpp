// The picture's control: a buffered GDI painter of drawPicture's marks, lines and texts, and a
// tracking tooltip that follows the mark under the mouse.
#include "ui/win32/picture_view.hpp"

#include <commctrl.h>

#include <string>
#include <utility>

#include "ui/win32/control_messages.hpp"

namespace drelvik::win32 {
namespace {

// The tooltip sits this far below and right of the mouse's point, clear of the cursor.
constexpr POINT kTipOffset = {12, 20};

struct ViewState {
  std::optional<Picture> picture;
  HWND tooltip = nullptr;
  HFONT font = nullptr;
  int fontSize = 0;
  std::ptrdiff_t hovered = -1;  // the mark the tooltip names, an index into picture->marks
  std::wstring tip;             // its title, handed to the tooltip
  bool trackingLeave = false;
};

int CALLBACK noteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

ViewState* stateOf(HWND view) {
  return reinterpret_cast<ViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
}

COLORREF colorRefOf(PictureInk ink) {
  const std::uint32_t rgb = colourOf(ink);
  return RGB((rgb >> 16U) & 0xFFU, (rgb >> 8U) & 0xFFU, rgb & 0xFFU);
}

// A sans-serif font whose em is `pixels` high: the first of the usual families the system has,
// else whatever it gives for the Swiss family.
HFONT createSansSerif(int pixels) {
  LOGFONTW font = {};
  font.lfHeight = -pixels;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  for (const wchar_t* family : {L"Arial", L"Liberation Sans", L"Nimbus Sans", L"DejaVu Sans"}) {
    if (systemHasFontFamily(family)) {
      lstrcpynW(font.lfFaceName, family, LF_FACESIZE);
      break;
    }
  }
  return CreateFontIndirectW(&font);
}

HFONT fontFor(ViewState& state, int pixels) {
  if (state.font == nullptr || state.fontSize != pixels) {
    if (state.font != nullptr) DeleteObject(state.font);
    state.font = createSansSerif(pixels);
    state.fontSize = pixels;
  }
  return state.font;
}

void fill(HDC dc, const RECT& rect, PictureInk ink) {
  const HBRUSH brush = CreateSolidBrush(colorRefOf(ink));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

UINT alignOf(TextAnchor anchor) {
  switch (anchor) {
    case TextAnchor::Start:
      return TA_LEFT;
    case TextAnchor::Middle:
      return TA_CENTER;
    case TextAnchor::End:
      return TA_RIGHT;
  }
  return TA_LEFT;
}

// The whole view into a bitmap of its own, then onto `dc` at once: no flicker while a large
// picture is painted.
void paintBuffered(HWND view, ViewState& state, HDC dc) {
  RECT client = {};
  GetClientRect(view, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  const HDC buffer = CreateCompatibleDC(dc);
  const HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  const HGDIOBJ previous = SelectObject(buffer, bitmap);
  if (state.picture) {
    paintPicture(buffer, *state.picture, client, fontFor(state, state.picture->fontSize));
  } else {
    fill(buffer, client, PictureInk::Background);
  }
  BitBlt(dc, 0, 0, client.right, client.bottom, buffer, 0, 0, SRCCOPY);
  SelectObject(buffer, previous);
  DeleteObject(bitmap);
  DeleteDC(buffer);
}

void hideTip(ViewState& state) {
  if (state.tooltip == nullptr) return;
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.hwnd = GetParent(state.tooltip);
  tool.uId = reinterpret_cast<UINT_PTR>(tool.hwnd);
  SendMessageW(state.tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

// The mouse is at `point`: the tooltip names the mark there, and is shown again only when that
// mark is another one.
void hover(HWND view, ViewState& state, POINT point) {
  std::ptrdiff_t index = -1;
  if (state.picture) {
    if (const PictureMark* mark = markAt(*state.picture, point))
      index = mark - state.picture->marks.data();
  }
  if (index == state.hovered) return;
  state.hovered = index;
  hideTip(state);
  if (index < 0 || state.tooltip == nullptr) return;
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.hwnd = view;
  tool.uId = reinterpret_cast<UINT_PTR>(view);
  POINT at = {point.x + kTipOffset.x, point.y + kTipOffset.y};
  ClientToScreen(view, &at);
  SendMessageW(state.tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  // Activating asks for the text (TTN_GETDISPINFOW), which is the mark's title now.
  SendMessageW(state.tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

HWND createTooltip(HWND view) {
  const HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0,
                      view, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (tooltip == nullptr) return nullptr;
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = view;
  tool.uId = reinterpret_cast<UINT_PTR>(view);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Titles are one line each; a long one may wrap rather than run off the screen.
  SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 600);
  return tooltip;
}

LRESULT CALLBACK viewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
  ViewState* state = controlState<ViewState>(view, message);
  if (state == nullptr) return DefWindowProcW(view, message, wParam, lParam);
  if (const auto painted =
          paintMessage(view, message, wParam, [&](HDC dc) { paintBuffered(view, *state, dc); }))
    return *painted;
  switch (message) {
    case WM_CREATE:
      state->tooltip = createTooltip(view);
      return 0;
    case WM_MOUSEMOVE:
      if (!state->trackingLeave) {
        TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, view, 0};
        state->trackingLeave = TrackMouseEvent(&track) != FALSE;
      }
      hover(view, *state, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_MOUSELEAVE:
      state->trackingLeave = false;
      state->hovered = -1;
      hideTip(*state);
      return 0;
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      if (info->hdr.code != TTN_GETDISPINFOW) break;
      state->tip.clear();
      if (state->picture && state->hovered >= 0 &&
          static_cast<std::size_t>(state->hovered) < state->picture->marks.size()) {
        const std::string& title =
            state->picture->marks[static_cast<std::size_t>(state->hovered)].title;
        state->tip.assign(title.begin(), title.end());  // the picture's texts are ASCII
      }
      info->lpszText = state->tip.data();
      return 0;
    }
    case WM_NCDESTROY:
      if (state != nullptr) {
        if (state->font != nullptr) DeleteObject(state->font);
        delete state;
        SetWindowLongPtrW(view, GWLP_USERDATA, 0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(view, message, wParam, lParam);
}

}  // namespace

bool systemHasFontFamily(const std::wstring& family) {
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  family.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  const HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, noteFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

void registerPictureView() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kPictureViewClass, &windowClass)) return;
  const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);  // the tooltip's class
  windowClass.lpfnWndProc = viewProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kPictureViewClass;
  RegisterClassExW(&windowClass);
}

void showPicture(HWND view, std::optional<Picture> picture) {
  ViewState* state = stateOf(view);
  if (state == nullptr) return;
  state->picture = std::move(picture);
  state->hovered = -1;
  hideTip(*state);
  InvalidateRect(view, nullptr, FALSE);
}

const Picture* shownPicture(HWND view) {
  const ViewState* state = stateOf(view);
  return state != nullptr && state->picture ? &*state->picture : nullptr;
}

HFONT pictureFont(HWND view) {
  ViewState* state = stateOf(view);
  return state != nullptr && state->picture ? fontFor(*state, state->picture->fontSize) : nullptr;
}

HWND pictureTooltip(HWND view) {
  const ViewState* state = stateOf(view);
  return state != nullptr ? state->tooltip : nullptr;
}

const PictureMark* markAt(const Picture& picture, POINT point) {
  // Later marks lie on top: the search runs from the last one down.
  for (auto mark = picture.marks.rbegin(); mark != picture.marks.rend(); ++mark) {
    const bool inside = point.x >= mark->x && point.x - mark->x < mark->width &&
                        point.y >= mark->y && point.y - mark->y < mark->height;
    if (!inside) continue;
    // A swatch on top names nothing, nor what lies under it, as in the SVG.
    if (mark->title.empty()) return nullptr;
    return &*mark;
  }
  return nullptr;
}

void paintPicture(HDC dc, const Picture& picture, const RECT& area, HFONT font) {
  fill(dc, area, PictureInk::Background);
  for (const PictureMark& mark : picture.marks) {
    fill(dc, {mark.x, mark.y, mark.x + mark.width, mark.y + mark.height}, mark.ink);
  }
  for (const PictureLine& line : picture.lines) {
    // Both ends are the line's: LineTo leaves out its last point, which is set on its own.
    const HPEN pen = CreatePen(PS_SOLID, 1, colorRefOf(line.ink));
    const HGDIOBJ previous = SelectObject(dc, pen);
    MoveToEx(dc, line.x1, line.y1, nullptr);
    LineTo(dc, line.x2, line.y2);
    SetPixelV(dc, line.x2, line.y2, colorRefOf(line.ink));
    SelectObject(dc, previous);
    DeleteObject(pen);
  }
  const HGDIOBJ previousFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colorRefOf(PictureInk::Axis));
  for (const PictureText& text : picture.texts) {
    SetTextAlign(dc, TA_BASELINE | TA_NOUPDATECP | alignOf(text.anchor));
    const std::wstring wide(text.text.begin(), text.text.end());  // ASCII
    TextOutW(dc, text.x, text.y, wide.c_str(), static_cast<int>(wide.size()));
  }
  SelectObject(dc, previousFont);
}

}  // namespace drelvik::win32
