// The Win32 log view: lines from the store, laid out with GDI only while they are in sight.
#include "ui/win32/log_view.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/format/utf16.hpp"
#include "ui/log_lines.hpp"
#include "ui/win32/control_messages.hpp"

namespace drelvik::win32 {
namespace {

// The text's distance from the view's edges, as a text box keeps it.
constexpr int kMarginX = 2;
constexpr int kMarginY = 1;
constexpr UINT_PTR kCopyCommand = 1;
constexpr UINT_PTR kSelectAllCommand = 2;

struct Row {
  int start = 0;
  int length = 0;
};

// One line as it is drawn: its text and its wrapped rows.
struct LaidOut {
  std::wstring text;
  std::vector<Row> rows;
};

// Where the view stands: a line and the first of its rows in sight.
struct Top {
  std::size_t line = 0;
  int row = 0;
  auto operator<=>(const Top&) const = default;
};

struct LogState {
  LogStore lines;
  Top top;
  bool followEnd = false;
  LogPosition anchor;
  LogPosition caret;  // the selection runs from anchor to caret
  HFONT font = nullptr;
  int wheelRemainder = 0;
  std::uint64_t layouts = 0;
};

LogState* stateOf(HWND view) {
  return reinterpret_cast<LogState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
}

// A screen context with the view's font, for as long as it lives.
class FontContext {
 public:
  FontContext(HWND view, HFONT font) : view_(view), dc_(GetDC(view)) {
    previous_ = SelectObject(dc_, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  }
  ~FontContext() {
    SelectObject(dc_, previous_);
    ReleaseDC(view_, dc_);
  }
  FontContext(const FontContext&) = delete;
  FontContext& operator=(const FontContext&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND view_;
  HDC dc_;
  HGDIOBJ previous_;
};

int rowHeight(HDC dc) {
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  return std::max(static_cast<int>(metrics.tmHeight), 1);
}

int textWidth(HWND view) {
  RECT client = {};
  GetClientRect(view, &client);
  return std::max(static_cast<int>(client.right) - 2 * kMarginX, 1);
}

int rowsInSight(HWND view, HDC dc) {
  RECT client = {};
  GetClientRect(view, &client);
  return std::max((static_cast<int>(client.bottom) - 2 * kMarginY) / rowHeight(dc), 1);
}

// Rows as a text box wraps them: after the last blank that fits, else after the last character
// that fits; blanks at a row's end hang past its edge.
std::vector<Row> wrap(HDC dc, const std::wstring& text, int width) {
  std::vector<Row> rows;
  const int length = static_cast<int>(text.size());
  for (int start = 0; start < length;) {
    int fit = 0;
    SIZE size = {};
    GetTextExtentExPointW(dc, text.data() + start, length - start, width, &fit, nullptr, &size);
    if (fit >= length - start) {
      rows.push_back({start, length - start});
      break;
    }
    int end = start + std::max(fit, 1);
    if (text[static_cast<std::size_t>(end)] != L' ') {
      const std::size_t blank = text.find_last_of(L' ', static_cast<std::size_t>(end - 1));
      if (blank != std::wstring::npos && static_cast<int>(blank) >= start)
        end = static_cast<int>(blank) + 1;
    }
    while (end < length && text[static_cast<std::size_t>(end)] == L' ') ++end;
    rows.push_back({start, end - start});
    start = end;
  }
  if (rows.empty()) rows.push_back({0, 0});
  return rows;
}

LaidOut layOut(HWND view, LogState& state, HDC dc, std::size_t index) {
  ++state.layouts;
  LaidOut line{toUtf16(state.lines.line(index)), {}};
  line.rows = wrap(dc, line.text, textWidth(view));
  return line;
}

int rowsOf(HWND view, LogState& state, HDC dc, std::size_t index) {
  return static_cast<int>(layOut(view, state, dc, index).rows.size());
}

Top endTop(HWND view, LogState& state, HDC dc) {
  int wanted = rowsInSight(view, dc);
  for (std::size_t index = state.lines.size(); index-- > 0;) {
    const int rows = rowsOf(view, state, dc, index);
    if (rows >= wanted) return {index, rows - wanted};
    wanted -= rows;
  }
  return {};
}

void settle(HWND view, LogState& state, HDC dc) {
  if (!state.followEnd) return;
  state.followEnd = false;
  state.top = endTop(view, state, dc);
}

void scrollRows(HWND view, LogState& state, int rows) {
  const FontContext context(view, state.font);
  const HDC dc = context.dc();
  settle(view, state, dc);
  if (state.lines.empty()) return;
  Top top = state.top;
  for (; rows > 0 && top.line < state.lines.size(); --rows) {
    if (++top.row >= rowsOf(view, state, dc, top.line)) top = {top.line + 1, 0};
  }
  for (; rows < 0 && top > Top{}; ++rows) {
    if (top.row > 0) {
      --top.row;
    } else {
      --top.line;
      top.row = rowsOf(view, state, dc, top.line) - 1;
    }
  }
  state.top = std::min(top, endTop(view, state, dc));
  InvalidateRect(view, nullptr, TRUE);
}

std::wstring joinedText(const LogState& state, LogPosition from, LogPosition to) {
  std::wstring text;
  for (std::size_t index = from.line; index <= to.line && index < state.lines.size(); ++index) {
    const std::wstring line = toUtf16(state.lines.line(index));
    const auto start = index == from.line ? static_cast<std::size_t>(from.column) : 0;
    const auto end = index == to.line ? static_cast<std::size_t>(to.column) : line.size();
    if (index > from.line) text += L"\r\n";
    if (start < end) text.append(line, start, end - start);
  }
  return text;
}

LogPosition lastPosition(const LogState& state) {
  if (state.lines.empty()) return {};
  const std::size_t last = state.lines.size() - 1;
  return {last, static_cast<int>(toUtf16(state.lines.line(last)).size())};
}

void copySelection(HWND view, const LogState& state) {
  const LogPosition from = std::min(state.anchor, state.caret);
  const LogPosition to = std::max(state.anchor, state.caret);
  if (from == to) return;
  const std::wstring text = joinedText(state, from, to);
  if (!OpenClipboard(view)) return;
  EmptyClipboard();
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* bytes = static_cast<wchar_t*>(GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

void select(HWND view, LogState& state, LogPosition from, LogPosition to) {
  state.anchor = from;
  state.caret = to;
  InvalidateRect(view, nullptr, TRUE);
}

// The place under `point`, a point of the view's client area.
LogPosition positionAt(HWND view, LogState& state, POINT point) {
  const FontContext context(view, state.font);
  const HDC dc = context.dc();
  settle(view, state, dc);
  if (state.lines.empty()) return {};
  const int height = rowHeight(dc);
  int y = kMarginY - state.top.row * height;
  if (point.y < y) return {state.top.line, 0};
  for (std::size_t index = state.top.line;; ++index) {
    const LaidOut line = layOut(view, state, dc, index);
    const int rows = static_cast<int>(line.rows.size());
    if (point.y < y + rows * height || index + 1 == state.lines.size()) {
      const Row row = line.rows[static_cast<std::size_t>(
          std::clamp(static_cast<int>((point.y - y) / height), 0, rows - 1))];
      std::vector<int> ends(static_cast<std::size_t>(row.length) + 1, 0);
      SIZE size = {};
      GetTextExtentExPointW(dc, line.text.data() + row.start, row.length, 0, nullptr, ends.data(),
                            &size);
      // Past a character's middle is behind it.
      int column = 0;
      const int x = static_cast<int>(point.x) - kMarginX;
      for (int previous = 0; column < row.length; ++column) {
        const int end = ends[static_cast<std::size_t>(column)];
        if (x < (previous + end) / 2) break;
        previous = end;
      }
      return {index, row.start + column};
    }
    y += rows * height;
  }
}

void drawRow(HDC dc, const std::wstring& text, Row row, int x, int y, int selectedFrom,
             int selectedTo) {
  // Up to three pieces: before the selection, in it, after it.
  const int cuts[] = {row.start, std::clamp(selectedFrom, row.start, row.start + row.length),
                      std::clamp(selectedTo, row.start, row.start + row.length),
                      row.start + row.length};
  for (int piece = 0; piece < 3; ++piece) {
    const int start = cuts[piece];
    const int length = cuts[piece + 1] - start;
    if (length <= 0) continue;
    const bool selected = piece == 1;
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ExtTextOutW(dc, x, y, 0, nullptr, text.data() + start, static_cast<UINT>(length), nullptr);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.data() + start, length, &size);
    x += size.cx;
  }
}

void paint(HWND view, LogState& state, HDC dc) {
  RECT client = {};
  GetClientRect(view, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  const HGDIOBJ previous =
      SelectObject(dc, state.font != nullptr ? state.font : GetStockObject(DEFAULT_GUI_FONT));
  settle(view, state, dc);
  SetBkMode(dc, OPAQUE);
  const LogPosition from = std::min(state.anchor, state.caret);
  const LogPosition to = std::max(state.anchor, state.caret);
  const int height = rowHeight(dc);
  int y = kMarginY - state.top.row * height;
  for (std::size_t index = state.top.line; index < state.lines.size() && y < client.bottom;
       ++index) {
    const LaidOut line = layOut(view, state, dc, index);
    int selectedFrom = 0;
    int selectedTo = 0;
    if (from != to && from.line <= index && index <= to.line) {
      selectedFrom = index == from.line ? from.column : 0;
      selectedTo = index == to.line ? to.column : static_cast<int>(line.text.size());
    }
    for (const Row row : line.rows) {
      if (y + height > 0) drawRow(dc, line.text, row, kMarginX, y, selectedFrom, selectedTo);
      y += height;
    }
  }
  SelectObject(dc, previous);
}

void showMenu(HWND view, LogState& state, LPARAM lParam) {
  POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (lParam == -1) {  // from the keyboard: at the view's corner
    at = {0, 0};
    ClientToScreen(view, &at);
  }
  const HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, state.anchor != state.caret ? MF_STRING : MF_STRING | MF_GRAYED, kCopyCommand,
              L"&Copy\tCtrl+C");
  AppendMenuW(menu, state.lines.empty() ? MF_STRING | MF_GRAYED : MF_STRING, kSelectAllCommand,
              L"Select &All\tCtrl+A");
  const auto command = static_cast<UINT_PTR>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, view, nullptr));
  DestroyMenu(menu);
  if (command == kCopyCommand) copySelection(view, state);
  if (command == kSelectAllCommand) select(view, state, {}, lastPosition(state));
}

bool keyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

bool onKey(HWND view, LogState& state, WPARAM key) {
  const bool control = keyDown(VK_CONTROL);
  if (control && (key == 'C' || key == VK_INSERT)) {
    copySelection(view, state);
  } else if (control && key == 'A') {
    select(view, state, {}, lastPosition(state));
  } else if (control && key == VK_HOME) {
    state.followEnd = false;
    state.top = {};
    InvalidateRect(view, nullptr, TRUE);
  } else if (control && key == VK_END) {
    scrollLogToEnd(view);
  } else if (key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT) {
    int page = 1;
    {
      const FontContext context(view, state.font);
      page = rowsInSight(view, context.dc());
    }
    const int rows = key == VK_UP ? -1 : key == VK_DOWN ? 1 : key == VK_PRIOR ? -page : page;
    scrollRows(view, state, rows);
  } else {
    return false;
  }
  return true;
}

std::size_t textLength(const LogState& state) {
  std::size_t length = 0;
  for (std::size_t index = 0; index < state.lines.size(); ++index)
    length += toUtf16(state.lines.line(index)).size() + (index > 0 ? 2 : 0);
  return length;
}

LRESULT CALLBACK logProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
  LogState* state = controlState<LogState>(view, message);
  if (state == nullptr) return DefWindowProcW(view, message, wParam, lParam);
  if (const auto painted =
          paintMessage(view, message, wParam, [&](HDC dc) { paint(view, *state, dc); }))
    return *painted;
  switch (message) {
    case WM_SETFONT:
      state->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(view, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state->font);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(textLength(*state));
    case WM_GETTEXT: {
      if (wParam == 0) return 0;
      const std::wstring text = joinedText(*state, {}, lastPosition(*state));
      const std::size_t count = std::min(text.size(), static_cast<std::size_t>(wParam) - 1);
      auto* buffer = reinterpret_cast<wchar_t*>(lParam);
      std::copy_n(text.c_str(), count, buffer);
      buffer[count] = L'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_SETTEXT: {
      clearLog(view);
      const std::wstring text = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
      if (text.empty()) return TRUE;
      for (std::size_t start = 0;;) {
        const std::size_t end = text.find(L"\r\n", start);
        appendLogLine(view, toUtf8(std::wstring_view(text).substr(start, end - start)));
        if (end == std::wstring::npos) break;
        start = end + 2;
      }
      state->followEnd = false;
      return TRUE;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SIZE:
      // Rows wrap anew at the new width: the top line stays, the end stays the end.
      if (!state->lines.empty()) {
        const FontContext context(view, state->font);
        state->top.row =
            std::min(state->top.row, rowsOf(view, *state, context.dc(), state->top.line) - 1);
        state->top = std::min(state->top, endTop(view, *state, context.dc()));
      }
      InvalidateRect(view, nullptr, TRUE);
      return 0;
    case WM_MOUSEWHEEL: {
      state->wheelRemainder += GET_WHEEL_DELTA_WPARAM(wParam);
      const int notches = state->wheelRemainder / WHEEL_DELTA;
      state->wheelRemainder -= notches * WHEEL_DELTA;
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      if (notches != 0) scrollRows(view, *state, -notches * static_cast<int>(lines));
      return 0;
    }
    case WM_KEYDOWN:
      if (onKey(view, *state, wParam)) return 0;
      break;
    case WM_LBUTTONDOWN: {
      SetFocus(view);
      SetCapture(view);
      const LogPosition at = positionAt(
          view, *state, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      select(view, *state, (wParam & MK_SHIFT) != 0 ? state->anchor : at, at);
      return 0;
    }
    case WM_MOUSEMOVE:
      if ((wParam & MK_LBUTTON) != 0 && GetCapture() == view) {
        select(
            view, *state, state->anchor,
            positionAt(view, *state,
                       {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}));
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == view) ReleaseCapture();
      return 0;
    case WM_CONTEXTMENU:
      showMenu(view, *state, lParam);
      return 0;
    case WM_NCDESTROY:
      delete state;
      SetWindowLongPtrW(view, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(view, message, wParam, lParam);
}

}  // namespace

void registerLogView() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kLogViewClass, &windowClass)) return;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = logProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
  windowClass.lpszClassName = kLogViewClass;
  RegisterClassExW(&windowClass);
}

void clearLog(HWND view) {
  LogState* state = stateOf(view);
  if (state == nullptr) return;
  state->lines.clear();
  state->top = {};
  state->anchor = state->caret = {};
  state->followEnd = false;
  InvalidateRect(view, nullptr, TRUE);
}

void appendLogLine(HWND view, std::string_view utf8) {
  LogState* state = stateOf(view);
  if (state == nullptr) return;
  state->lines.append(utf8);
  if (!state->followEnd) {
    state->followEnd = true;
    InvalidateRect(view, nullptr, TRUE);
  }
}

std::size_t logLineCount(HWND view) {
  const LogState* state = stateOf(view);
  return state != nullptr ? state->lines.size() : 0;
}

std::wstring logLine(HWND view, std::size_t index) {
  const LogState* state = stateOf(view);
  if (state == nullptr || index >= state->lines.size()) return {};
  return toUtf16(state->lines.line(index));
}

std::size_t firstLogLineInSight(HWND view) {
  LogState* state = stateOf(view);
  if (state == nullptr) return 0;
  const FontContext context(view, state->font);
  settle(view, *state, context.dc());
  return state->top.line;
}

std::size_t lastLogLineInSight(HWND view) {
  LogState* state = stateOf(view);
  if (state == nullptr || state->lines.empty()) return 0;
  const FontContext context(view, state->font);
  const HDC dc = context.dc();
  settle(view, *state, dc);
  int left = rowsInSight(view, dc) + state->top.row;
  std::size_t index = state->top.line;
  for (; index + 1 < state->lines.size(); ++index) {
    left -= rowsOf(view, *state, dc, index);
    if (left <= 0) break;
  }
  return index;
}

void scrollLogToEnd(HWND view) {
  LogState* state = stateOf(view);
  if (state == nullptr) return;
  state->followEnd = true;
  const FontContext context(view, state->font);
  settle(view, *state, context.dc());
  InvalidateRect(view, nullptr, TRUE);
}

void selectLog(HWND view, LogPosition from, LogPosition to) {
  if (LogState* state = stateOf(view)) select(view, *state, from, to);
}

std::wstring selectedLogText(HWND view) {
  const LogState* state = stateOf(view);
  if (state == nullptr) return {};
  return joinedText(*state, std::min(state->anchor, state->caret),
                    std::max(state->anchor, state->caret));
}

std::uint64_t logLayoutCount(HWND view) {
  const LogState* state = stateOf(view);
  return state != nullptr ? state->layouts : 0;
}

}  // namespace drelvik::win32
