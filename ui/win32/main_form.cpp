// Drelvik's one window on Windows: layout, keys, dialogs, the run bound to the log, the error box,
// the run's picture.
#include "ui/win32/main_form.hpp"

#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/base/version.hpp"
#include "core/run/picture.hpp"
#include "ui/error_box_text.hpp"
#include "ui/form_layout.hpp"
#include "ui/win32/drop_target.hpp"
#include "ui/win32/file_dialogs.hpp"
#include "ui/win32/log_view.hpp"
#include "ui/win32/picture_view.hpp"

namespace drelvik::win32 {
namespace {

constexpr wchar_t kFormClass[] = L"TForm1";
constexpr wchar_t kApplicationClass[] = L"TApplication";
// Control ids start above IDOK and IDCANCEL, which the system's keys send to a window.
constexpr int kFirstControlId = 100;
// Resizable, so that the picture can be seen wider; never smaller than the design.
constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;

// Posted by the run's thread: news of the run wait (WindowRun::takeNews).
constexpr UINT kRunNewsMessage = WM_APP + 1;
// Set once the window has shown news: it looks again when it goes off.
constexpr UINT_PTR kRunNewsTimer = 1;

int scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

HICON programIcon(int size) {
  const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), L"IDI_DRELVIK", IMAGE_ICON, size, size,
                                 LR_DEFAULTCOLOR);
  return icon != nullptr ? static_cast<HICON>(icon) : LoadIconW(nullptr, IDI_APPLICATION);
}

void registerClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &windowClass)) return;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  windowClass.hIcon = programIcon(GetSystemMetrics(SM_CXICON));
  windowClass.hIconSm = programIcon(GetSystemMetrics(SM_CXSMICON));
  RegisterClassExW(&windowClass);
}

// "MS Sans Serif" 8 pt where the system has it, the system's message font otherwise, for `dpi`.
HFONT createFormFont(UINT dpi) {
  const std::wstring family = toUtf16(form::kFontFamily);
  LOGFONTW font = {};
  if (systemHasFontFamily(family)) {
    font.lfHeight = -MulDiv(form::kFontPointSize, static_cast<int>(dpi), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    family.copy(font.lfFaceName, LF_FACESIZE - 1);
  } else {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font = metrics.lfMessageFont;
    const HDC screen = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), systemDpi);
  }
  return CreateFontIndirectW(&font);
}

struct TextSize {
  int width = 0;
  int height = 0;
};

// `text` in `font`: its width, and the font's line height.
TextSize measure(HFONT font, std::wstring_view text) {
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(screen, &metrics);
  SIZE extent = {};
  GetTextExtentPoint32W(screen, text.data(), static_cast<int>(text.size()), &extent);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return {extent.cx, metrics.tmHeight};
}

// The DPI of the monitor `window` is on (Windows 10 1607 on), else the system's.
UINT windowDpi(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (dpiForWindow != nullptr) return dpiForWindow(window);
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

bool isPushButton(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (lstrcmpiW(className, L"Button") != 0) return false;
  const LONG_PTR type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool isDroppedComboBox(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  return lstrcmpiW(className, L"ComboBox") == 0 && SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0);
}

// A drop-down list's closed height comes from its selection field's: that is set until the
// list is as high as `height` asks. The field's height is tracked here, not read back, which
// not every system reports in the units it is set in.
void setClosedHeight(HWND comboBox, int height) {
  LRESULT field = SendMessageW(comboBox, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  if (field == CB_ERR) return;
  for (int attempt = 0; attempt < 4; ++attempt) {
    RECT closed = {};
    GetWindowRect(comboBox, &closed);
    const int difference = height - (closed.bottom - closed.top);
    if (difference == 0 || field + difference < 1) return;
    field += difference;
    SendMessageW(comboBox, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
}

bool isSingleLineEdit(HWND window) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  return lstrcmpiW(className, L"Edit") == 0 &&
         (GetWindowLongPtrW(window, GWL_STYLE) & ES_MULTILINE) == 0;
}

// The outer size of a window of `style` whose client area is `client`, with the frame of `dpi`.
// Windows before 10 1607 know only the system DPI's frame.
SIZE outerSize(SIZE client, DWORD style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = reinterpret_cast<AdjustForDpi>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT rect = {0, 0, client.cx, client.cy};
  if (adjustForDpi != nullptr) {
    adjustForDpi(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

bool keyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

}  // namespace

std::wstring windowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void WriteLog(HWND memo, std::wstring_view text) {
  appendLogLine(memo, toUtf8(text));
  scrollLogToEnd(memo);
}

std::wstring defaultOutputPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/:") + 1);  // the folder part, separator kept
  return path + toUtf16(form::kDefaultOutputName);
}

TForm1::TForm1(HWND owner, std::optional<double> textHeight, std::optional<UINT> dpi)
    : owner_(owner),
      fixedTextHeight_(textHeight),
      // Called on the run's thread, which starts after the window is made and is waited for
      // before it goes.
      run_([this] { PostMessageW(window_, kRunNewsMessage, 0, 0); }) {
  // The controls in the system's visual style (version 6, asked for by the manifest).
  const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX),
                                         ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  registerClass(kFormClass, windowProc);
  registerPictureView();
  registerLogView();
  // Created hidden, at the designed place; the size follows once the font is known.
  window_ = CreateWindowExW(0, kFormClass, L"", kFormStyle, form::kWindowLeft, form::kWindowTop, 0,
                            0, owner, nullptr, GetModuleHandleW(nullptr), this);
  createControls();
  setFontFor(dpi.value_or(windowDpi(window_)));
  layOut();
  keepOnScreen();
  focus_ = control(form::tabOrder().names[0]);
  FormCreate();
}

TForm1::~TForm1() {
  run_.cancelAndWait();
  if (IsWindow(window_)) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

HWND TForm1::control(std::string_view name) const {
  for (std::size_t i = 0; i < form::kControlCount; ++i) {
    if (form::kControls[i].name == name)
      return GetDlgItem(window_, kFirstControlId + static_cast<int>(i));
  }
  return nullptr;
}

void TForm1::createControls() {
  // Children are created in tab order, which makes it their order for Tab, each label just
  // before its control: a screen reader names a field by the label before it, and a dialog
  // box's keys take a label's access key to the control after it.
  const auto create = [this](std::size_t index) {
    const form::ControlDesign& design = form::kControls[index];
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    const wchar_t* windowClass = L"Button";
    switch (design.kind) {
      case form::ControlKind::Memo:
        // Wrapping, no scroll bars (ui/win32/log_view.hpp).
        windowClass = kLogViewClass;
        style |= WS_TABSTOP;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case form::ControlKind::Edit:
        windowClass = L"Edit";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case form::ControlKind::Button:
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
      case form::ControlKind::CheckBox:
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case form::ControlKind::ComboBox:
        windowClass = L"ComboBox";
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
        break;
      case form::ControlKind::Label:
        // No SS_NOTIFY: a click goes through to the window, which does nothing with it. The
        // '&' of the access key shows as the key's letter underlined.
        windowClass = L"Static";
        style |= design.alignRight ? SS_RIGHT : SS_LEFT;
        break;
      case form::ControlKind::ProgressBar:
        windowClass = PROGRESS_CLASSW;
        break;
      case form::ControlKind::Picture:
        windowClass = kPictureViewClass;
        break;
    }
    const HWND child = CreateWindowExW(
        exStyle, windowClass, toUtf16(form::mnemonicText(design)).c_str(), style, 0, 0, 0, 0,
        window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(index))),
        GetModuleHandleW(nullptr), nullptr);
    if (design.kind == form::ControlKind::ProgressBar)
      SendMessageW(child, PBM_SETRANGE32, 0, form::kProgressSteps);
    if (design.kind == form::ControlKind::ComboBox) {
      for (const ImageFormatName& row : kImageFormatNames) {
        SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toUtf16(row.label).c_str()));
      }
    }
  };
  constexpr auto order = form::tabOrder();
  for (std::size_t position = 0; position < order.count; ++position) {
    for (std::size_t i = 0; i < form::kControlCount; ++i) {
      if (form::kControls[i].captionOf == order.names[position]) create(i);
    }
    for (std::size_t i = 0; i < form::kControlCount; ++i) {
      if (form::kControls[i].name == order.names[position]) create(i);
    }
  }
  for (std::size_t i = 0; i < form::kControlCount; ++i) {
    if (form::kControls[i].tabOrder == form::kNoTabStop && form::kControls[i].captionOf.empty())
      create(i);
  }

  Memo1 = control("Memo1");
  Label1 = control("Label1");
  Edit1 = control("Edit1");
  Button4 = control("Button4");
  Label5 = control("Label5");
  Edit4 = control("Edit4");
  Button6 = control("Button6");
  Label2 = control("Label2");
  CheckBox1 = control("CheckBox1");
  Label3 = control("Label3");
  ComboBox1 = control("ComboBox1");
  Label4 = control("Label4");
  Edit2 = control("Edit2");
  Button1 = control("Button1");
  ProgressBar1 = control("ProgressBar1");
  Image1 = control("Image1");
  showFormat(formChoices_.view());
}

void TForm1::setFontFor(UINT dpi) {
  dpi_ = dpi;
  const HFONT previous = font_;
  font_ = createFormFont(dpi);
  for (std::size_t i = 0; i < form::kControlCount; ++i) {
    SendMessageW(GetDlgItem(window_, kFirstControlId + static_cast<int>(i)), WM_SETFONT,
                 reinterpret_cast<WPARAM>(font_), TRUE);
  }
  if (previous != nullptr) DeleteObject(previous);
  const double textHeight = fixedTextHeight_.value_or(measure(font_, L"").height);
  scale_ = textHeight / form::kDesignTextHeight;
}

void TForm1::layOut() {
  // The designed size first, the picture's room after: the window is set to the design's size
  // and checked against it before a picture may make it taller.
  layingOut_ = true;
  pictureHeight_ = 0;
  const SIZE client = {scaled(form::kClientWidth, scale_), scaled(form::kClientHeight, scale_)};
  outer_ = outerSize(client, kFormStyle, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer_.cx, outer_.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame may not be the one the DPI predicts (a frame not yet redrawn for a new DPI,
  // an older system): the client area is what must come out right.
  RECT actual = {};
  GetClientRect(window_, &actual);
  if (actual.right != client.cx || actual.bottom != client.cy) {
    outer_.cx += client.cx - actual.right;
    outer_.cy += client.cy - actual.bottom;
    SetWindowPos(window_, nullptr, 0, 0, outer_.cx, outer_.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  for (std::size_t i = 0; i < form::kControlCount; ++i) {
    const form::ControlDesign& design = form::kControls[i];
    int left = scaled(design.rect.left, scale_);
    const int top = scaled(design.rect.top, scale_);
    int width = scaled(design.rect.width, scale_);
    int height = scaled(design.rect.height, scale_);
    if (design.kind == form::ControlKind::Label) {
      // Labels size themselves to their text, as they did in the design: a wider font widens
      // them instead of cutting the text. A right-aligned label keeps its right edge; one
      // that would come nearer its control than the design's least room moves left.
      const TextSize text = measure(font_, toUtf16(design.text));
      if (text.width > width) {
        if (design.alignRight) left -= text.width - width;
        width = text.width;
      }
      const int room = scaled(form::control(design.captionOf).rect.left, scale_) -
                       scaled(form::kLabelGap, scale_) - (left + width);
      if (room < 0) left += room;
      height = std::max(height, text.height);
    }
    if (design.kind == form::ControlKind::Picture) continue;  // placePicture's
    const HWND child = GetDlgItem(window_, kFirstControlId + static_cast<int>(i));
    if (design.kind == form::ControlKind::ComboBox) {
      // The height given is the closed list's and its dropped items' together.
      const int items = static_cast<int>(std::size(kImageFormatNames));
      SetWindowPos(child, nullptr, left, top, width,
                   height + items * measure(font_, L"").height + 4, SWP_NOZORDER | SWP_NOACTIVATE);
      setClosedHeight(child, height);
      continue;
    }
    SetWindowPos(child, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  layingOut_ = false;
  pictureDrawnWidth_ = -1;  // a new scale: drawn again even at the same width
  placePicture();
}

RECT fitInWorkArea(const RECT& window, const RECT& work, LONG smallestHeight) {
  const LONG width = window.right - window.left;
  LONG height = window.bottom - window.top;
  if (height > work.bottom - work.top) height = std::max(work.bottom - work.top, smallestHeight);
  const LONG left = std::max(std::min(window.left, work.right - width), work.left);
  const LONG top = std::max(std::min(window.top, work.bottom - height), work.top);
  return {left, top, left + width, top + height};
}

void TForm1::keepOnScreen() {
  RECT outer = {};
  GetWindowRect(window_, &outer);
  const HMONITOR monitor = MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  RECT work = {};
  if (workAreaHook != nullptr) {
    work = workAreaHook(monitor);
  } else if (GetMonitorInfoW(monitor, &info)) {
    work = info.rcWork;
  } else {
    return;
  }
  // The fields whole, with the picture's room as low as the screen leaves it.
  const LONG fieldsOnly =
      outer_.cy - scaled(form::kClientHeight, scale_) + scaled(form::kFieldsClientHeight, scale_);
  const RECT fitted = fitInWorkArea(outer, work, fieldsOnly);
  if (EqualRect(&fitted, &outer)) return;
  // The lower window is the smallest the user can size it to as well.
  outer_.cy = std::min(outer_.cy, fitted.bottom - fitted.top);
  SetWindowPos(window_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
               fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::placePicture() {
  if (Image1 == nullptr) return;
  const form::DesignRect design = form::control("Image1").rect;
  RECT client = {};
  GetClientRect(window_, &client);
  const int left = scaled(design.left, scale_);
  const int top = scaled(design.top, scale_);
  // The design's margins right of and below it, so that it is the design's own at the
  // designed size.
  const int rightMargin = scaled(form::kClientWidth, scale_) - left - scaled(design.width, scale_);
  const int bottomMargin =
      scaled(form::kClientHeight, scale_) - top - scaled(design.height, scale_);
  const int width = std::max(static_cast<int>(client.right) - left - rightMargin, 0);
  const int height = std::max(static_cast<int>(client.bottom) - top - bottomMargin, 0);
  SetWindowPos(Image1, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (width != pictureDrawnWidth_) drawRunPicture();
}

void TForm1::drawRunPicture() {
  RECT area = {};
  GetClientRect(Image1, &area);
  pictureDrawnWidth_ = area.right;
  if (pictureRun_ == nullptr) {
    pictureHeight_ = 0;
    showPicture(Image1, std::nullopt);
    return;
  }
  Picture picture = pictureRun_->picture(area.right);
  pictureHeight_ = picture.height;
  showPicture(Image1, std::move(picture));
  if (pictureHeight_ > area.bottom) {
    RECT outer = {};
    GetWindowRect(window_, &outer);
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left,
                 outer.bottom - outer.top + pictureHeight_ - area.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm1::FormCreate() {
  SetWindowTextW(window_, toUtf16(kWindowCaption).c_str());
  SetWindowTextW(Edit4, defaultOutputPath().c_str());
}

bool TForm1::pressAccessKey(wchar_t key) {
  if (key > 0x7F) return false;
  const auto lower = [](wchar_t letter) {
    return letter >= L'A' && letter <= L'Z' ? letter - L'A' + L'a' : letter;
  };
  for (const form::ControlDesign& row : form::kControls) {
    // Process's key is Cancel's during a run.
    const form::ControlDesign design =
        row.name == "Button1" ? form::processDesign(runState_ == WindowRunState::Going) : row;
    if (design.accessKey == 0 || lower(static_cast<wchar_t>(design.accessKey)) != lower(key))
      continue;
    if (design.kind == form::ControlKind::Button) {
      const HWND button = control(design.name);
      if (!IsWindowEnabled(button)) return true;
      SetFocus(button);
      SendMessageW(button, BM_CLICK, 0, 0);
      return true;
    }
    const HWND target = control(design.captionOf);
    if (target == nullptr || !IsWindowEnabled(target) || !IsWindowVisible(target)) return true;
    SetFocus(target);
    if (isSingleLineEdit(target)) SendMessageW(target, EM_SETSEL, 0, -1);
    return true;
  }
  return false;
}

bool TForm1::translateKey(const MSG& message) {
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  // Alt with an access key's letter; the letter alone where the focus takes no characters (a
  // button, the box), as in a dialog box.
  if (message.message == WM_SYSCHAR) return pressAccessKey(static_cast<wchar_t>(message.wParam));
  if (message.message == WM_CHAR && !keyDown(VK_CONTROL) &&
      (SendMessageW(message.hwnd, WM_GETDLGCODE, 0, reinterpret_cast<LPARAM>(&message)) &
       DLGC_WANTCHARS) == 0) {
    return pressAccessKey(static_cast<wchar_t>(message.wParam));
  }
  if (message.message != WM_KEYDOWN || !IsChild(window_, message.hwnd)) return false;
  if (keyDown(VK_CONTROL) || keyDown(VK_MENU)) return false;
  const HWND focus = GetFocus();
  switch (message.wParam) {
    case VK_TAB: {
      const HWND next = GetNextDlgTabItem(window_, focus, keyDown(VK_SHIFT));
      if (next != nullptr) {
        SetFocus(next);
        if (isSingleLineEdit(next)) SendMessageW(next, EM_SETSEL, 0, -1);
      }
      return true;
    }
    case VK_RETURN:
      // No button is the default: Enter presses a button only while it has the focus. In a
      // dropped list it takes the item; elsewhere it does nothing.
      if (isDroppedComboBox(focus)) return false;
      if (isPushButton(focus)) SendMessageW(focus, BM_CLICK, 0, 0);
      return true;
    default:
      return false;
  }
}

void TForm1::processPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left for the message loop, which ends on it.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (!translateKey(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

ProcessRequest TForm1::requestFromFields() const {
  ProcessRequest request;
  request.inputPath = toUtf8(windowText(Edit1));
  request.outputPath = toUtf8(windowText(Edit4));
  request.mode = SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED ? ProcessMode::Loader
                                                                           : ProcessMode::Flash;
  return request;
}

// No exception may leave a window procedure: an error ends the handler here and is shown in
// the box, and the window goes on.
template <typename Handler>
void TForm1::handleErrors(Handler&& handler) {
  runShowingErrors(handler, [this](const std::string& text) { showError(toUtf16(text)); });
}

void TForm1::Button1Click() {
  // During a run Process reads Cancel. A press that arrives while the window catches up
  // before the run must not start a second run.
  if (runState_ == WindowRunState::Going) {
    run_.cancel();
    return;
  }
  if (runState_ == WindowRunState::CatchingUp) return;
  runState_ = WindowRunState::CatchingUp;
  // The picture goes with the log it stands beside.
  pictureRun_.reset();
  drawRunPicture();
  SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
  clearLog(Memo1);
  processPendingMessages();
  runState_ = WindowRunState::Idle;
  if (std::exchange(closeAfterCatchUp_, false)) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return;
  }
  // Taken once, after the catch-up, so that what the user typed up to the click counts; the
  // fields stay free during the run, for the next one.
  RunJob job;
  job.request = requestFromFields();
  job.choices = formChoices_.runChoices(toUtf8(windowText(Edit2)));
  runState_ = WindowRunState::Going;
  SetWindowTextW(Button1, toUtf16(form::mnemonicText(form::processDesign(true))).c_str());
  run_.start(std::move(job));
}

void TForm1::showRunNews() {
  if (runState_ != WindowRunState::Going) return;
  RunNews news = run_.takeNews(std::move(shownLines_));
  for (std::size_t i = 0; i < news.lines.size(); ++i) appendLogLine(Memo1, news.lines.line(i));
  shownLines_ = std::move(news.lines);
  if (news.progressed) {
    SendMessageW(ProgressBar1, PBM_SETPOS,
                 static_cast<WPARAM>(form::progressPosition(news.done, news.total)), 0);
  }
  if (news.ended) {
    showRunEnd(run_.finish());
    return;
  }
  SetTimer(window_, kRunNewsTimer, kNewsIntervalMs, nullptr);
}

void TForm1::showRunEnd(RunResult result) {
  runState_ = WindowRunState::Idle;
  SetWindowTextW(Button1, toUtf16(form::mnemonicText(form::processDesign(false))).c_str());
  const std::optional<std::string> error = result.error();
  const bool cancelled = result.cancelled;
  SendMessageW(ProgressBar1, PBM_SETPOS, result.hasPicture() ? form::kProgressSteps : 0, 0);
  if (result.hasPicture()) pictureRun_ = std::make_unique<RunResult>(std::move(result));
  drawRunPicture();
  // A cancel is the user's own: the log says where the run stopped, no box.
  if (cancelled) {
    WriteLog(Memo1, toUtf16(*error));
  } else if (error) {
    showError(toUtf16(*error));
  }
}

void TForm1::Button4Click() {
  handleErrors([this] {
    const auto path = chooseFile(FileDialogKind::Open, window_);
    if (path) inputFileChosen(*path);
  });
}

void TForm1::inputFileChosen(const std::wstring& path) {
  SetWindowTextW(Edit1, path.c_str());
  SetWindowTextW(Edit4, toUtf16(formChoices_.outputForInput(toUtf8(path))).c_str());
}

void TForm1::CheckBox1Click() {
  showFormat(formChoices_.setLoader(SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED,
                                    toUtf8(windowText(Edit4))));
}

void TForm1::ComboBox1Change() {
  showFormat(formChoices_.chooseFormat(SendMessageW(ComboBox1, CB_GETCURSEL, 0, 0),
                                       toUtf8(windowText(Edit4))));
}

void TForm1::showFormat(const FormView& view) {
  SendMessageW(ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(view.shown), 0);
  EnableWindow(ComboBox1, view.listEnabled);
  EnableWindow(Edit2, view.machineEnabled);
  if (view.output) SetWindowTextW(Edit4, toUtf16(*view.output).c_str());
}

void TForm1::Button6Click() {
  handleErrors([this] {
    const auto path = chooseFile(FileDialogKind::Save, window_);
    if (path) SetWindowTextW(Edit4, path->c_str());
  });
}

void TForm1::showError(const std::wstring& text) {
  if (MessageBoxW(window_, text.c_str(), toUtf16(kApplicationTitle).c_str(),
                  MB_OK | MB_ICONERROR) == 0) {
    std::fputs("Drelvik: an error could not be shown\n", stderr);
  }
}

void TForm1::restoreFocus() {
  if (focus_ == nullptr || !IsWindow(focus_)) focus_ = Button1;
  SetFocus(focus_);
}

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* form = static_cast<TForm1*>(creation->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->onMessage(message, wParam, lParam);
}

LRESULT TForm1::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND self = window_;
  switch (message) {
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      if (HIWORD(wParam) == CBN_SELCHANGE && from == ComboBox1) {
        ComboBox1Change();
        return 0;
      }
      if (HIWORD(wParam) != BN_CLICKED) break;
      if (from == Button1) Button1Click();
      if (from == Button4) Button4Click();
      if (from == Button6) Button6Click();
      if (from == CheckBox1) CheckBox1Click();
      return 0;
    }
    case WM_ACTIVATE:
      // The window keeps the control that had the focus, as a dialog does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (IsChild(window_, focus)) focus_ = focus;
      } else {
        restoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      restoreFocus();
      return 0;
    case WM_SYSCOMMAND:
      // Minimising goes through the application's window, which has the taskbar entry.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && owner_ != nullptr) {
        ShowWindow(owner_, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_GETMINMAXINFO:
      // At least the designed size, also where it is larger than the screen, and room for the
      // whole picture below the fields.
      if (outer_.cx > 0) {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        const int designed = scaled(form::control("Image1").rect.height, scale_);
        limits->ptMinTrackSize = {outer_.cx, outer_.cy + std::max(pictureHeight_ - designed, 0)};
        limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, limits->ptMinTrackSize.x);
        limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, limits->ptMinTrackSize.y);
        return 0;
      }
      break;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED && !layingOut_) placePicture();
      break;
    case WM_DPICHANGED: {
      if (fixedTextHeight_) break;
      setFontFor(LOWORD(wParam));
      layOut();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      keepOnScreen();
      return 0;
    }
    case kRunNewsMessage:
      showRunNews();
      return 0;
    case WM_TIMER:
      if (wParam != kRunNewsTimer) break;
      KillTimer(window_, kRunNewsTimer);
      if (runState_ == WindowRunState::Going && run_.newsWaiting()) showRunNews();
      return 0;
    case WM_CLOSE:
      // Closing during the catch-up before a run closes the window once it is over, and no
      // run starts; closing during a run cancels it and waits for its end.
      if (runState_ == WindowRunState::CatchingUp) {
        closeAfterCatchUp_ = true;
        return 0;
      }
      if (runState_ == WindowRunState::Going) {
        run_.cancelAndWait();
        runState_ = WindowRunState::Idle;
      }
      break;
    case WM_DESTROY:
      RevokeDragDrop(window_);  // where acceptFileDrops registered one
      if (endsProgram_) PostQuitMessage(0);
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(self, message, wParam, lParam);
}

namespace {

LRESULT CALLBACK applicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto form = reinterpret_cast<HWND>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form != nullptr) {
    switch (message) {
      case WM_ACTIVATE:
        // Chosen in the taskbar: the form, or the box the form is waiting on, is what the
        // user meets.
        if (LOWORD(wParam) != WA_INACTIVE && IsWindowVisible(form)) {
          SetActiveWindow(GetLastActivePopup(window));
          return 0;
        }
        break;
      case WM_CLOSE:
        PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND createApplicationWindow() {
  registerClass(kApplicationClass, applicationProc);
  // No size: only its taskbar entry and its minimised state are ever seen.
  const int left = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int top = GetSystemMetrics(SM_CYSCREEN) / 2;
  return CreateWindowExW(0, kApplicationClass, toUtf16(kApplicationTitle).c_str(),
                         WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                         left, top, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void attachMainForm(HWND application, TForm1& form) {
  SetWindowLongPtrW(application, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form.handle()));
}

int runMessageLoop(TForm1& form) {
  MSG message;
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
    if (!form.translateKey(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

int runDrelvik(int showCommand, const std::optional<std::wstring>& file) {
  const HWND application = createApplicationWindow();
  TForm1 Form1(application);
  attachMainForm(application, Form1);
  acceptFileDrops(Form1);
  if (file) Form1.inputFileChosen(*file);
  Form1.endProgramOnClose();
  ShowWindow(application, SW_SHOWNOACTIVATE);
  ShowWindow(Form1.handle(), showCommand);
  UpdateWindow(Form1.handle());
  const int status = runMessageLoop(Form1);
  DestroyWindow(application);
  return status;
}

}  // namespace drelvik::win32
