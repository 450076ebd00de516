// The native window driven as a user would, headless under Wine's null graphics driver: start-up
// state, layout, keys, the system's dialogs, runs, the error box and the run's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/base/version.hpp"
#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/process.hpp"
#include "core/run/run_choices.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/held_runs.hpp"
#include "tests/support/picture_files.hpp"
#include "tests/support/read_gate.hpp"
#include "tests/support/test_files.hpp"
#include "tests/support/window_runs.hpp"
#include "tests/windows/windows_support.hpp"
#include "ui/form_layout.hpp"
#include "ui/win32/file_dialogs.hpp"
#include "ui/win32/log_view.hpp"
#include "ui/win32/main_form.hpp"
#include "ui/win32/picture_view.hpp"
// The file dialogs' control ids and the subclassing of a window; after windows.h, which they
// build on.
#include <commctrl.h>
#include <dlgs.h>

namespace drelvik::win32 {
namespace {

using drelvik::testing::Bytes;
using drelvik::testing::MemoryLog;
using drelvik::testing::ReleaseWhen;
using drelvik::testing::TempDir;

// A hang's limit for one test, not a speed target: on a loaded machine (stress-ng beside
// the suite on two cores) a test of a few seconds has taken over a minute.
constexpr DWORD kHangLimit = 240000;

// Ends the whole program when a test hangs (a modal loop nobody ends, a run that never
// returns): a failing test, not a CI job that waits for its time limit.
class Watchdog {
 public:
  explicit Watchdog(DWORD milliseconds) : limit_(milliseconds) {
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, watch, this, 0, nullptr);
  }
  ~Watchdog() {
    SetEvent(done_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(done_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static DWORD WINAPI watch(void* self) {
    auto* watchdog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(watchdog->done_, watchdog->limit_) == WAIT_TIMEOUT) {
      std::fputs("watchdog: the test hangs, ending the program\n", stderr);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    return 0;
  }
  DWORD limit_;
  HANDLE done_;
  HANDLE thread_;
};

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::string text(HWND window) { return toUtf8(windowText(window)); }

// A modal window as the answerer found it, before answering.
struct SeenBox {
  std::string title;
  std::vector<std::string> texts;  // the static texts (a message box's message)
  bool errorIcon = false;
  std::vector<int> buttons;  // ids of the visible push buttons
  // File dialogs: the file name and filter fields, and whether the read-only box shows.
  std::string fileName;
  std::string filter;
  bool readOnlyBoxShown = false;
};

// Answers the modal windows (message boxes, file dialogs) that open on this thread from a
// timer, which their own message loops run: each is noted and handed to the next scripted
// answer. One nobody answers fails the test and is cancelled, so no test waits for a user.
class ModalAnswerer {
 public:
  using Answer = std::function<void(HWND)>;

  explicit ModalAnswerer(std::deque<Answer> answers = {}) : answers_(std::move(answers)) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 10, tick);
  }
  ~ModalAnswerer() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  std::vector<SeenBox> seen;

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    if (current_ != nullptr) current_->look();
  }

  void look() {
    std::erase_if(handled_, [](HWND window) { return !IsWindow(window); });
    std::erase_if(firstSeen_, [](const auto& entry) { return !IsWindow(entry.first); });
    std::erase_if(unanswered_, [](HWND window) { return !IsWindow(window); });
    // Cancelled again on every tick: a dialog still setting itself up may drop the first.
    // A box that asks yes or no has no Cancel: it is answered No.
    for (const HWND box : unanswered_) {
      PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      PostMessageW(box, WM_COMMAND, IDNO, 0);
    }
    std::vector<HWND> boxes;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) {
          if (IsWindowVisible(window) && className(window) == L"#32770")
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&boxes));
    for (const HWND box : boxes) {
      // A dialog answered while it still sets itself up may drop the answer: each is given
      // a moment first.
      const DWORD now = GetTickCount();
      const DWORD firstSeen = firstSeen_.try_emplace(box, now).first->second;
      if (now - firstSeen < 150 || !handled_.insert(box).second) continue;
      seen.push_back(describe(box));
      if (answers_.empty()) {
        std::string texts;
        for (const std::string& line : seen.back().texts) texts += " | " + line;
        ADD_FAILURE() << "a box nobody answers: " << seen.back().title << texts;
        unanswered_.insert(box);
        continue;
      }
      const Answer answer = answers_.front();
      answers_.pop_front();
      answer(box);
    }
  }

  static SeenBox describe(HWND box) {
    SeenBox seen;
    seen.title = text(box);
    const HICON errorIcon = LoadIconW(nullptr, IDI_ERROR);
    for (const HWND child : children(box)) {
      if (GetParent(child) != box || !IsWindowVisible(child)) continue;
      const std::wstring kind = className(child);
      const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
      if (kind == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
        seen.errorIcon =
            reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0)) == errorIcon;
      } else if (kind == L"Static" && !text(child).empty()) {
        seen.texts.push_back(text(child));
      } else if (kind == L"Button" && ((style & BS_TYPEMASK) == BS_PUSHBUTTON ||
                                       (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)) {
        seen.buttons.push_back(GetDlgCtrlID(child));
      }
    }
    seen.fileName = text(fileNameField(box));
    seen.filter = text(GetDlgItem(box, cmb1));
    const HWND readOnly = GetDlgItem(box, chx1);
    seen.readOnlyBoxShown = readOnly != nullptr && IsWindowVisible(readOnly);
    return seen;
  }

 public:
  static HWND fileNameField(HWND dialog) {
    const HWND combo = GetDlgItem(dialog, cmb13);
    return combo != nullptr ? combo : GetDlgItem(dialog, edt1);
  }

 private:
  static inline ModalAnswerer* current_ = nullptr;
  std::deque<Answer> answers_;
  std::map<HWND, DWORD> firstSeen_;
  std::set<HWND> handled_;
  std::set<HWND> unanswered_;
  UINT_PTR timer_ = 0;
};

void press(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
const ModalAnswerer::Answer pressOk = [](HWND box) { press(box, IDOK); };
const ModalAnswerer::Answer pressYes = [](HWND box) { press(box, IDYES); };
const ModalAnswerer::Answer cancel = [](HWND box) { press(box, IDCANCEL); };
// Types `path` into a file dialog's name field and confirms it.
ModalAnswerer::Answer typeName(const std::string& path) {
  return [path](HWND dialog) {
    SetWindowTextW(ModalAnswerer::fileNameField(dialog), toUtf16(path).c_str());
    press(dialog, IDOK);
  };
}

std::vector<std::string> logLines(const TForm1& form) {
  const std::string all = text(form.Memo1);
  std::vector<std::string> lines;
  if (all.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(all.substr(start, end - start));
  }
  lines.push_back(all.substr(start));
  return lines;
}

// What the engine alone logs and raises for a request.
struct EngineResult {
  std::vector<std::string> lines;
  std::string errorText;  // errorBoxText of the RunError, empty when none
};

EngineResult runEngine(const ProcessRequest& request) {
  MemoryLog log;
  EngineResult result;
  try {
    runProcess(request, log);
  } catch (const RunError& error) {
    result.errorText = errorBoxText(error.what());
  }
  result.lines = log.lines;
  return result;
}

RECT placeIn(HWND control, HWND parent) {
  RECT rect = {};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int fontHeight(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

int round(double value) { return static_cast<int>(std::lround(value)); }

void setText(HWND control, const std::string& value) {
  SetWindowTextW(control, toUtf16(value).c_str());
}

void click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }

// The shared bound, in the tick counter's unit.
constexpr DWORD kRunEndBound = drelvik::testing::kRunEndBoundMs;

// The thread's messages handled until the window's run has ended and its end been shown (its
// error box answered, where there is one).
bool waitForRunEnd(TForm1& form) {
  const DWORD start = GetTickCount();
  while (form.running()) {
    if (GetTickCount() - start > kRunEndBound) {
      ADD_FAILURE() << "the run has not ended";
      return false;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    form.processPendingMessages();
  }
  return true;
}

// Process clicked, and the run waited for.
void process(TForm1& form) {
  click(form.Button1);
  waitForRunEnd(form);
}

bool checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// A key pressed and let go on the control with the focus, through the window's message loop.
void key(TForm1& form, WPARAM virtualKey, bool shift = false, bool control = false) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  keys[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(keys);
  const HWND focus = GetFocus();
  PostMessageW(focus, WM_KEYDOWN, virtualKey, 1);
  PostMessageW(focus, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001U));
  form.processPendingMessages();
  keys[VK_SHIFT] = 0;
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
}

std::vector<std::string> listItems(HWND comboBox) {
  std::vector<std::string> items;
  const auto count = SendMessageW(comboBox, CB_GETCOUNT, 0, 0);
  for (WPARAM i = 0; i < static_cast<WPARAM>(count); ++i) {
    std::wstring item(static_cast<std::size_t>(SendMessageW(comboBox, CB_GETLBTEXTLEN, i, 0)),
                      L'\0');
    SendMessageW(comboBox, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    items.push_back(toUtf8(item));
  }
  return items;
}

// The item the Format list shows.
std::string shownFormat(const TForm1& form) {
  const auto index = SendMessageW(form.ComboBox1, CB_GETCURSEL, 0, 0);
  const std::vector<std::string> items = listItems(form.ComboBox1);
  return index >= 0 && static_cast<std::size_t>(index) < items.size()
             ? items[static_cast<std::size_t>(index)]
             : "(none)";
}

// The format chosen in the list as a user's click on an item chooses it: the list's
// selection, and its notice to the window.
void chooseFormat(TForm1& form, ImageFormat format) {
  SendMessageW(form.ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(format), 0);
  SendMessageW(form.handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form.ComboBox1), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(form.ComboBox1));
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder_ = std::filesystem::current_path();
    form_ = std::make_unique<TForm1>();
    ShowWindow(form_->handle(), SW_SHOW);
    SetForegroundWindow(form_->handle());
    form_->processPendingMessages();
  }
  void TearDown() override {
    form_.reset();
    // The file dialogs move the current directory into the test's folder.
    std::filesystem::current_path(previousFolder_);
  }
  TForm1& form() { return *form_; }
  // Runs the damaged picture file from `dir` through the window; gives its path.
  std::string runDamagedPicture(const TempDir& dir) {
    const std::string input = dir.file("damaged.mbn");
    drelvik::testing::writeBytes(input, drelvik::testing::damagedPictureFile());
    setText(form().Edit1, input);
    setText(form().Edit4, dir.file("damaged.raw"));
    process(form());
    return input;
  }

  Watchdog watchdog_{kHangLimit};
  std::filesystem::path previousFolder_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(FormTest, StartsWithCaptionDefaultOutputAndFocusOnProcess) {
  EXPECT_EQ(text(form().handle()), std::string("Drelvik v") + kVersion);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(windowText(form().Edit4),
            (std::filesystem::path(self).parent_path() / L"flash.raw.bin").wstring());
  EXPECT_EQ(text(form().Edit1), "");
  EXPECT_EQ(text(form().Memo1), "");
  EXPECT_FALSE(checked(form().CheckBox1));
  EXPECT_EQ(text(form().CheckBox1), "");
  EXPECT_EQ(GetFocus(), form().Button1);

  // The texts as they read, '&' before the access key's letter, which is shown underlined.
  const std::pair<HWND, const char*> texts[] = {
      {form().Label1, "&Flashfile"}, {form().Label5, "&Output"},  {form().Label2, "&Loader"},
      {form().Label3, "Fo&rmat"},    {form().Label4, "&Machine"}, {form().Button4, "..."},
      {form().Button6, "..."},       {form().Button1, "&Process"}};
  for (const auto& [control, expected] : texts) {
    EXPECT_EQ(text(control), expected);
    EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & SS_NOPREFIX, 0) << expected;
  }
  // Each label comes just before its control, which a screen reader names after it.
  for (const auto& [label, field] :
       {std::pair{form().Label1, form().Edit1}, std::pair{form().Label5, form().Edit4},
        std::pair{form().Label2, form().CheckBox1}, std::pair{form().Label3, form().ComboBox1},
        std::pair{form().Label4, form().Edit2}}) {
    EXPECT_EQ(GetWindow(label, GW_HWNDNEXT), field) << text(label);
  }
  for (const char* name :
       {"Memo1", "Label1", "Edit1", "Button4", "Label5", "Edit4", "Button6", "Label2", "CheckBox1",
        "Label3", "ComboBox1", "Label4", "Edit2", "Button1"}) {
    EXPECT_NE(form().control(name), nullptr) << name;
  }
  // The Format list: a drop-down list of the formats, Raw first and chosen; Machine empty
  // and, Raw being no ELF, disabled.
  EXPECT_EQ(className(form().ComboBox1), L"ComboBox");
  EXPECT_EQ(GetWindowLongPtrW(form().ComboBox1, GWL_STYLE) & 3, CBS_DROPDOWNLIST);
  EXPECT_EQ(listItems(form().ComboBox1),
            (std::vector<std::string>{"Raw", "ELF", "Intel HEX", "S-record"}));
  EXPECT_EQ(shownFormat(form()), "Raw");
  EXPECT_TRUE(IsWindowEnabled(form().ComboBox1));
  EXPECT_EQ(text(form().Edit2), "");
  EXPECT_FALSE(IsWindowEnabled(form().Edit2));

  const auto style = [](HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); };
  // A sizing border, for the picture; system menu and minimise, no maximise.
  EXPECT_EQ(style(form().handle()) & (WS_THICKFRAME | WS_MAXIMIZEBOX), WS_THICKFRAME);
  EXPECT_EQ(style(form().handle()) & (WS_SYSMENU | WS_MINIMIZEBOX), WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(GetClassLongPtrW(form().handle(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  // The program's own icon, from the resources linked in.
  EXPECT_NE(reinterpret_cast<HICON>(GetClassLongPtrW(form().handle(), GCLP_HICON)),
            LoadIconW(nullptr, IDI_APPLICATION));
  // No button is the default; the labels take no focus and report no clicks.
  for (HWND button : {form().Button1, form().Button4, form().Button6}) {
    EXPECT_EQ(style(button) & BS_TYPEMASK, BS_PUSHBUTTON);
  }
  for (HWND label : {form().Label1, form().Label5, form().Label2, form().Label3, form().Label4}) {
    EXPECT_EQ(style(label) & (SS_NOTIFY | WS_TABSTOP), 0);
  }
  for (HWND label : {form().Label2, form().Label3, form().Label4}) {
    EXPECT_EQ(style(label) & SS_TYPEMASK, SS_RIGHT);
  }
  // The log: the log view, a tab stop, no scroll bars.
  wchar_t memoClass[16] = {};
  GetClassNameW(form().Memo1, memoClass, 16);
  EXPECT_EQ(std::wstring(memoClass), kLogViewClass);
  const LONG_PTR memo = style(form().Memo1);
  EXPECT_EQ(memo & WS_TABSTOP, WS_TABSTOP);
  EXPECT_EQ(memo & (WS_VSCROLL | WS_HSCROLL), 0);
}

TEST_F(FormTest, FontIsMsSansSerif8PointWhereTheSystemHasIt) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(form().Edit1, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTW chosen = {};
  GetObjectW(font, sizeof chosen, &chosen);
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpyW(wanted.lfFaceName, L"MS Sans Serif");
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  // Wine's fonts (fonts-wine) bring it, as Windows does.
  const bool systemHasIt =
      EnumFontFamiliesExW(
          screen, &wanted, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM) { return 0; }, 0,
          0) == 0;
  ReleaseDC(nullptr, screen);
  if (systemHasIt) {
    EXPECT_EQ(std::wstring(chosen.lfFaceName), L"MS Sans Serif");
    EXPECT_EQ(chosen.lfHeight, -MulDiv(8, dpi, 72));
  } else {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    EXPECT_EQ(std::wstring(chosen.lfFaceName), metrics.lfMessageFont.lfFaceName);
  }
  for (const char* name : {"Memo1", "Label2", "Button1"}) {
    EXPECT_EQ(SendMessageW(form().control(name), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font))
        << name;
  }
}

// The work area of a screen of another size than the test machine's, while it lives.
class WorkArea {
 public:
  explicit WorkArea(RECT area) {
    area_ = area;
    workAreaHook = [](HMONITOR) { return area_; };
  }
  ~WorkArea() { workAreaHook = nullptr; }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

 private:
  static inline RECT area_ = {};
};

RECT outerRect(const TForm1& form) {
  RECT outer = {};
  GetWindowRect(form.handle(), &outer);
  return outer;
}

void expectInside(const RECT& window, const RECT& work) {
  EXPECT_GE(window.left, work.left);
  EXPECT_GE(window.top, work.top);
  EXPECT_LE(window.right, work.right);
  EXPECT_LE(window.bottom, work.bottom);
}

// The width of a label's text as it is drawn: the access key's '&' is not.
int shownTextWidth(HWND label) {
  std::wstring shown = windowText(label);
  if (const auto amp = shown.find(L'&'); amp != std::wstring::npos) shown.erase(amp, 1);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, font);
  SIZE extent = {};
  GetTextExtentPoint32W(screen, shown.c_str(), static_cast<int>(shown.size()), &extent);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return extent.cx;
}

// No two controls of the fields share a pixel: every label is clear of every field.
void expectNothingOverlaps(const TForm1& form) {
  for (const form::ControlDesign& one : form::kControls) {
    for (const form::ControlDesign& other : form::kControls) {
      if (&one >= &other || one.kind == form::ControlKind::Picture ||
          other.kind == form::ControlKind::Picture)
        continue;
      const RECT a = placeIn(form.control(one.name), form.handle());
      const RECT b = placeIn(form.control(other.name), form.handle());
      RECT common = {};
      EXPECT_FALSE(IntersectRect(&common, &a, &b)) << one.name << " and " << other.name;
    }
  }
}

// Places and sizes for a text height, against the design table scaled in proportion.
void expectLayout(const TForm1& form, double textHeight) {
  const double scale = textHeight / 13.0;
  const auto at = [scale](form::DesignRect design) {
    const int left = round(design.left * scale);
    const int top = round(design.top * scale);
    return RECT{left, top, left + round(design.width * scale), top + round(design.height * scale)};
  };
  RECT client = {};
  GetClientRect(form.handle(), &client);
  EXPECT_EQ(client.right, round(657 * scale));
  EXPECT_EQ(client.bottom, round(337 * scale));

  for (const form::ControlDesign& design : form::kControls) {
    SCOPED_TRACE(std::string(design.name));
    const RECT expected = at(design.rect);
    const RECT actual = placeIn(form.control(design.name), form.handle());
    if (design.kind != form::ControlKind::Label) {
      EXPECT_EQ(actual.left, expected.left);
      EXPECT_EQ(actual.top, expected.top);
      EXPECT_EQ(actual.right, expected.right);
      EXPECT_EQ(actual.bottom, expected.bottom);
      continue;
    }
    // Labels grow to their text when the font is wider than the design's; the
    // right-aligned one keeps its right edge, and one that would come nearer its control
    // than 6 design pixels ends that far before it.
    EXPECT_EQ(actual.top, expected.top);
    const int controlLeft = at(form::control(design.captionOf).rect).left;
    const int clear = controlLeft - round(6 * scale);
    EXPECT_LE(actual.right, clear);
    if (design.alignRight) {
      EXPECT_EQ(actual.right, std::min(static_cast<int>(expected.right), clear));
    } else if (actual.right != clear) {
      EXPECT_EQ(actual.left, expected.left);
    }
    EXPECT_GE(actual.right - actual.left, expected.right - expected.left);
    EXPECT_GE(actual.right - actual.left, shownTextWidth(form.control(design.name)));
  }
  expectNothingOverlaps(form);
}

TEST_F(FormTest, LayoutFollowsTheDesignAtTheFontsTextHeight) {
  RECT outer = {};
  GetWindowRect(form().handle(), &outer);
  EXPECT_EQ(outer.left, 284);
  EXPECT_EQ(outer.top, 270);
  // MS Sans Serif 8 pt at 96 dpi is 13 pixels high: the design itself.
  EXPECT_EQ(fontHeight(form().Edit1), 13);
  expectLayout(form(), fontHeight(form().Edit1));
}

TEST(FormLayout, ScalesInProportionToOtherTextHeights) {
  Watchdog watchdog(kHangLimit);
  const WorkArea screen({0, 0, 3000, 2000});  // room for the designed place at every scale
  for (const double textHeight : {13.0, 26.0, 19.5}) {
    SCOPED_TRACE(textHeight);
    TForm1 form(nullptr, textHeight);
    RECT outer = {};
    GetWindowRect(form.handle(), &outer);
    EXPECT_EQ(outer.left, 284);
    EXPECT_EQ(outer.top, 270);
    expectLayout(form, textHeight);
  }
}

TEST_F(FormTest, MovingToAMonitorOfOtherDpiScalesTheWindow) {
  const WorkArea screen({0, 0, 2560, 1440});
  // With a picture shown, which is drawn again at Image1's new width.
  TempDir dir;
  const std::string input = runDamagedPicture(dir);
  ASSERT_NE(shownPicture(form().Image1), nullptr);
  RECT suggested = {500, 300, 1800, 700};
  SendMessageW(form().handle(), WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  const int height = fontHeight(form().Edit1);
  EXPECT_GT(height, 19);  // 16 pt's worth, as near as the font has it
  expectLayout(form(), height);
  RECT view = {};
  GetClientRect(form().Image1, &view);
  ASSERT_NE(shownPicture(form().Image1), nullptr);
  EXPECT_EQ(shownPicture(form().Image1)->width, view.right);
  RECT outer = {};
  GetWindowRect(form().handle(), &outer);
  EXPECT_EQ(outer.left, 500);
  EXPECT_EQ(outer.top, 300);
}

// A work area of 1280 x 800 with a taskbar of 40 at the left and the top: the window moved in
// as far as it runs past an edge (0, 1 and 2 past each), at the left or top edge where it is
// wider or higher, made lower where it is higher, never lower than the fields.
TEST(WorkAreaFit, MovesTheWindowInAndMakesItLowerAtWorst) {
  const RECT work = {40, 40, 1320, 840};
  struct Case {
    const char* name;
    RECT window;
    LONG smallestHeight;
    RECT fitted;
  };
  const Case cases[] = {
      {"inside", {200, 100, 800, 400}, 100, {200, 100, 800, 400}},
      {"on the right edge", {720, 100, 1320, 400}, 100, {720, 100, 1320, 400}},
      {"1 past the right", {721, 100, 1321, 400}, 100, {720, 100, 1320, 400}},
      {"2 past the right", {722, 100, 1322, 400}, 100, {720, 100, 1320, 400}},
      {"on the bottom", {200, 540, 800, 840}, 100, {200, 540, 800, 840}},
      {"1 past the bottom", {200, 541, 800, 841}, 100, {200, 540, 800, 840}},
      {"2 past the bottom", {200, 542, 800, 842}, 100, {200, 540, 800, 840}},
      {"on the left and top", {40, 40, 640, 340}, 100, {40, 40, 640, 340}},
      {"1 past the left and top", {39, 39, 639, 339}, 100, {40, 40, 640, 340}},
      {"2 past the left and top", {38, 38, 638, 338}, 100, {40, 40, 640, 340}},
      {"as wide as the work area", {300, 100, 1580, 400}, 100, {40, 100, 1320, 400}},
      {"1 wider", {300, 100, 1581, 400}, 100, {40, 100, 1321, 400}},
      {"as high as the work area", {200, 300, 800, 1100}, 100, {200, 40, 800, 840}},
      {"1 higher", {200, 300, 800, 1101}, 100, {200, 40, 800, 840}},
      {"2 higher", {200, 300, 800, 1102}, 100, {200, 40, 800, 840}},
      {"fields higher than the work area", {200, 300, 800, 1300}, 850, {200, 40, 800, 890}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT fitted = fitInWorkArea(c.window, work, c.smallestHeight);
    EXPECT_EQ(fitted.left, c.fitted.left);
    EXPECT_EQ(fitted.top, c.fitted.top);
    EXPECT_EQ(fitted.right, c.fitted.right);
    EXPECT_EQ(fitted.bottom, c.fitted.bottom);
  }
}

// On a 1280 x 800 screen, with and without a taskbar at the top: the window opens inside the
// work area at its designed size, where the designed place leaves room at its place, the labels
// clear of their fields.
TEST(FormOnScreen, OpensInsideTheWorkAreaAtEveryDpi) {
  Watchdog watchdog(60000);
  for (const RECT& work : {RECT{0, 0, 1280, 800}, RECT{0, 48, 1280, 800}}) {
    const WorkArea screen(work);
    for (const UINT dpi : {96U, 120U, 144U, 192U}) {
      SCOPED_TRACE(std::to_string(dpi) + " dpi, work area from " + std::to_string(work.top));
      TForm1 form(nullptr, std::nullopt, dpi);
      const RECT outer = outerRect(form);
      std::printf("%u dpi, work area %ld..%ld: %ldx%ld at (%ld,%ld)\n", dpi, work.top, work.bottom,
                  outer.right - outer.left, outer.bottom - outer.top, outer.left, outer.top);
      expectInside(outer, work);
      if (outer.right - outer.left + 284 <= work.right) {
        EXPECT_EQ(outer.left, 284);
      }
      if (outer.bottom - outer.top + 270 <= work.bottom) {
        EXPECT_EQ(outer.top, 270);
      }
      expectLayout(form, fontHeight(form.Edit1));
    }
  }
}

// A screen too low for the window at 192 dpi: it is made as low as the fields allow, at the
// top of the work area, and that is the least height the user can size it to.
TEST(FormOnScreen, IsMadeLowerOnAScreenTooLowForIt) {
  Watchdog watchdog(60000);
  for (const LONG bottom : {300L, 600L}) {
    SCOPED_TRACE(bottom);
    const WorkArea screen({0, 0, 1024, bottom});
    TForm1 form(nullptr, std::nullopt, 192);
    const RECT outer = outerRect(form);
    RECT client = {};
    GetClientRect(form.handle(), &client);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    const int fields = round(194 * form.scale());
    EXPECT_EQ(client.right, round(657 * form.scale()));
    if (bottom == 300) {
      EXPECT_EQ(client.bottom, fields);  // the fields' own height: the least the design allows
    } else {
      EXPECT_EQ(outer.bottom, bottom);  // as low as the screen
      EXPECT_GT(client.bottom, fields);
    }
    MINMAXINFO limits = {};
    SendMessageW(form.handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);
    // The fields and the log whole above the picture's room.
    for (const HWND control : {form.Memo1, form.Button1, form.Edit2}) {
      EXPECT_LE(placeIn(control, form.handle()).bottom, client.bottom);
    }
  }
}

// Moved to a monitor of 144 or 192 dpi at the place Windows suggests, which runs past the
// screen's edge: the window is kept inside the work area.
TEST_F(FormTest, ADpiChangeKeepsTheWindowInsideTheWorkArea) {
  const WorkArea screen({0, 0, 1280, 800});
  for (const auto& [dpi, suggested] :
       {std::pair{144, RECT{289, 303, 1300, 821}}, std::pair{192, RECT{289, 312, 1552, 960}}}) {
    SCOPED_TRACE(dpi);
    SendMessageW(form().handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    expectInside(outerRect(form()), {0, 0, 1280, 800});
    expectLayout(form(), fontHeight(form().Edit1));
  }
}

TEST_F(FormTest, TabGoesThroughTheDesignedOrderAndBack) {
  // Machine, disabled while the format is Raw, is passed over; with ELF it takes its turn.
  const HWND forward[] = {form().Memo1,   form().Edit1,     form().Button4,   form().Edit4,
                          form().Button6, form().CheckBox1, form().ComboBox1, form().Button1};
  for (const HWND expected : forward) {
    key(form(), VK_TAB);
    EXPECT_EQ(GetFocus(), expected) << text(expected);
  }
  key(form(), VK_TAB, true);
  EXPECT_EQ(GetFocus(), form().ComboBox1);
  chooseFormat(form(), ImageFormat::Elf);
  key(form(), VK_TAB);
  EXPECT_EQ(GetFocus(), form().Edit2);
  key(form(), VK_TAB);
  EXPECT_EQ(GetFocus(), form().Button1);
  for (int i = 0; i < 3; ++i) key(form(), VK_TAB, true);
  EXPECT_EQ(GetFocus(), form().CheckBox1);
}

TEST_F(FormTest, EnterPressesOnlyAFocusedButtonSpaceToo) {
  ModalAnswerer answerer({cancel, cancel, cancel});
  const struct {
    HWND focus;
    WPARAM key;
    std::size_t boxesAfter;
  } presses[] = {
      {form().Button4, VK_RETURN, 1},   {form().Button6, VK_RETURN, 2},
      {form().Button4, VK_SPACE, 3},    {form().Edit1, VK_RETURN, 3},
      {form().Edit4, VK_RETURN, 3},     {form().CheckBox1, VK_RETURN, 3},
      {form().ComboBox1, VK_RETURN, 3},
  };
  for (const auto& press : presses) {
    SetFocus(press.focus);
    key(form(), press.key);
    EXPECT_EQ(answerer.seen.size(), press.boxesAfter) << text(press.focus);
  }
  EXPECT_FALSE(checked(form().CheckBox1));
  EXPECT_EQ(shownFormat(form()), "Raw");

  // In the Format list dropped down, Enter takes the item the keys went to.
  SetFocus(form().ComboBox1);
  SendMessageW(form().ComboBox1, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_TRUE(SendMessageW(form().ComboBox1, CB_GETDROPPEDSTATE, 0, 0));
  key(form(), VK_DOWN);
  key(form(), VK_RETURN);
  EXPECT_FALSE(SendMessageW(form().ComboBox1, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(shownFormat(form()), "ELF");
  EXPECT_TRUE(IsWindowEnabled(form().Edit2));
  EXPECT_EQ(answerer.seen.size(), 3U);

  // In the log, keys neither press a button nor change the run's lines.
  WriteLog(form().Memo1, L"a line");
  SetFocus(form().Memo1);
  key(form(), 'A');
  key(form(), VK_RETURN);
  EXPECT_EQ(text(form().Memo1), "a line");
  EXPECT_EQ(answerer.seen.size(), 3U);
}

TEST_F(FormTest, EnterOnProcessStartsARun) {
  ModalAnswerer answerer({pressOk});
  SetFocus(form().Button1);
  key(form(), VK_RETURN);
  ASSERT_TRUE(waitForRunEnd(form()));
  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(answerer.seen[0].title, "Drelvik");
  EXPECT_EQ(logLines(form()), std::vector<std::string>{"Reading BABE header..."});
}

TEST(FileDialogSetup, TitlesFiltersAndFlagsAsDesigned) {
  for (const FileDialogKind kind : {FileDialogKind::Open, FileDialogKind::Save}) {
    const bool save = kind == FileDialogKind::Save;
    SCOPED_TRACE(save ? "save" : "open");
    FileDialogSetup setup;
    prepareFileDialog(kind, nullptr, setup);
    const OPENFILENAMEW& settings = setup.settings;
    EXPECT_EQ(std::wstring(settings.lpstrTitle),
              save ? L"Select a output flash-file" : L"Select your flash-file");
    const std::wstring filter(settings.lpstrFilter, setup.filter.size());
    EXPECT_EQ(filter, save ? std::wstring(L"Flash-file (*.mbn,*.bin)\0*\0\0", 28)
                           : std::wstring(L"Flash-files (*.mbn, *.bin)\0*\0\0", 30));
    EXPECT_EQ(settings.lpstrDefExt, nullptr);
    EXPECT_EQ(settings.lpstrInitialDir, nullptr);
    EXPECT_EQ(settings.lpstrFile[0], L'\0');
    EXPECT_EQ(settings.nMaxFile, 260U);
    const DWORD wanted =
        OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | (save ? OFN_OVERWRITEPROMPT : 0);
    EXPECT_EQ(settings.Flags, wanted);
  }
}

TEST_F(FormTest, DialogsConfirmedAndCancelled) {
  TempDir dir;
  const std::string existing = dir.file("main.mbn");
  drelvik::testing::writeBytes(existing, Bytes(10, 1));
  const std::string missing = dir.file("missing.mbn");
  const std::string picked = dir.file("picked.bin");
  // The longest path the dialog gives back, 259 characters, and one more.
  const std::string longest = dir.file(std::string(258 - dir.path().string().size(), 'x'));
  const std::string tooLong = longest + "y";
  ASSERT_EQ(longest.size(), 259U);
  struct Case {
    const char* name;
    HWND button;
    std::deque<ModalAnswerer::Answer> answers;
    std::string input;
    std::string output;
    std::size_t boxes;
  };
  const Case cases[] = {
      {"input chosen", form().Button4, {typeName(existing)}, existing, existing + ".raw", 1},
      {"missing input name typed",
       form().Button4,
       {typeName(missing)},
       missing,
       missing + ".raw",
       1},
      {"input cancelled", form().Button4, {cancel}, "typed.mbn", "typed.out", 1},
      {"output chosen", form().Button6, {typeName(picked)}, "typed.mbn", picked, 1},
      {"existing output confirmed",
       form().Button6,
       {typeName(existing), pressYes},
       "typed.mbn",
       existing,
       2},
      {"output cancelled", form().Button6, {cancel}, "typed.mbn", "typed.out", 1},
      {"259 characters", form().Button4, {typeName(longest)}, longest, longest + ".raw", 1},
      {"260 characters do not fit",
       form().Button4,
       {typeName(tooLong)},
       "typed.mbn",
       "typed.out",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setText(form().Edit1, "typed.mbn");
    setText(form().Edit4, "typed.out");
    ModalAnswerer answerer(c.answers);
    click(c.button);
    EXPECT_EQ(text(form().Edit1), c.input);
    EXPECT_EQ(text(form().Edit4), c.output);
    ASSERT_EQ(answerer.seen.size(), c.boxes);
    const SeenBox& dialog = answerer.seen.front();
    const bool open = c.button == form().Button4;
    EXPECT_EQ(dialog.title, open ? "Select your flash-file" : "Select a output flash-file");
    EXPECT_EQ(dialog.filter, open ? "Flash-files (*.mbn, *.bin)" : "Flash-file (*.mbn,*.bin)");
    EXPECT_EQ(dialog.fileName, "") << "the dialog opens with no name filled in";
    EXPECT_FALSE(dialog.readOnlyBoxShown);
  }
}

TEST_F(FormTest, FlashRunLogsWhatTheEngineLogs) {
  TempDir dir;
  const std::string input = dir.file("fw.mbn");
  const std::string output = dir.file("fw.mbn.raw");
  drelvik::testing::writeBytes(
      input, drelvik::testing::flashFile({{0x100, drelvik::testing::pattern(48, 2), {}},
                                          {0x20, drelvik::testing::pattern(16, 9), {}}}));
  setText(form().Edit1, input);
  setText(form().Edit4, output);
  process(form());
  const std::vector<std::string> windowLines = logLines(form());
  const Bytes windowImage = drelvik::testing::readBytes(output);

  const EngineResult engine = runEngine({input, output, ProcessMode::Flash});
  EXPECT_EQ(engine.errorText, "");
  EXPECT_EQ(windowLines, engine.lines);
  EXPECT_NE(std::find(windowLines.begin(), windowLines.end(), "Header type: Flash"),
            windowLines.end());
  EXPECT_FALSE(windowImage.empty());
  EXPECT_EQ(windowImage, drelvik::testing::readBytes(output));
}

TEST_F(FormTest, LoaderRunOnAChosenInputWritesItsFilesBesideIt) {
  TempDir dir;
  // A name outside the ANSI code page, to see it reach the run whole.
  const std::string input = dir.file("main \xce\xa9.mbn");
  drelvik::testing::writeBytes(std::filesystem::path(toUtf16(input)),
                               drelvik::testing::loaderFile(40, 200));
  ModalAnswerer answerer({typeName(dir.file("elsewhere.bin")), typeName(input)});
  click(form().Button6);
  click(form().Button4);
  EXPECT_EQ(text(form().Edit4), input + ".raw");
  click(form().CheckBox1);
  EXPECT_TRUE(checked(form().CheckBox1));

  process(form());
  const std::vector<std::string> windowLines = logLines(form());
  const std::filesystem::path prologue = toUtf16(dir.file("main \xce\xa9.mbn_PROLOGUE.raw"));
  const std::filesystem::path payload = toUtf16(dir.file("main \xce\xa9.mbn_PAYLOAD.raw"));
  const Bytes windowPrologue = drelvik::testing::readBytes(prologue);
  const Bytes windowPayload = drelvik::testing::readBytes(payload);
  EXPECT_EQ(windowPrologue.size(), 40U);
  EXPECT_EQ(windowPrologue.size() + windowPayload.size(), 200U);

  const EngineResult engine = runEngine({input, input + ".raw", ProcessMode::Loader});
  EXPECT_EQ(engine.errorText, "");
  EXPECT_EQ(windowLines, engine.lines);
  EXPECT_NE(std::find(windowLines.begin(), windowLines.end(), "Header type: Loader"),
            windowLines.end());
  EXPECT_EQ(windowPrologue, drelvik::testing::readBytes(prologue));
  EXPECT_EQ(windowPayload, drelvik::testing::readBytes(payload));
}

TEST_F(FormTest, RequestIsReadAfterCatchingUp) {
  TempDir dir;
  drelvik::testing::writeBytes(dir.file("late.mbn"), drelvik::testing::loaderFile(8, 24));
  const std::string output = dir.file("late.out");
  // The field says "late" when Process is pressed; ".mbn" and the Loader box are typed and
  // clicked before, but reach the window only in the run's catch-up.
  setText(form().Edit1, dir.file("late"));
  SendMessageW(form().Edit1, EM_SETSEL, 1 << 20, 1 << 20);
  setText(form().Edit4, output);
  for (const wchar_t c : std::wstring(L".mbn")) PostMessageW(form().Edit1, WM_CHAR, c, 1);
  PostMessageW(form().CheckBox1, BM_CLICK, 0, 0);
  ModalAnswerer answerer;
  process(form());

  EXPECT_TRUE(answerer.seen.empty());
  const std::vector<std::string> lines = logLines(form());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Header type: Loader"), lines.end());
  EXPECT_TRUE(std::filesystem::exists(dir.file("late_PAYLOAD.out")));
}

// The format and machine chosen while the run catches up count, as the fields' texts do.
TEST_F(FormTest, ChoicesAreReadAfterCatchingUp) {
  TempDir dir;
  const std::string input = dir.file("late.mbn");
  const std::string output = dir.file("late.out");
  drelvik::testing::writeBytes(
      input, drelvik::testing::flashFile({{0x100, drelvik::testing::pattern(32)}}));
  setText(form().Edit1, input);
  setText(form().Edit4, output);
  // ELF picked and "arm" typed into Machine before Process, reaching the window only in the
  // run's catch-up.
  PostMessageW(form().ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(ImageFormat::Elf), 0);
  PostMessageW(form().handle(), WM_COMMAND,
               MAKEWPARAM(GetDlgCtrlID(form().ComboBox1), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(form().ComboBox1));
  for (const wchar_t c : std::wstring(L"arm")) PostMessageW(form().Edit2, WM_CHAR, c, 1);
  ModalAnswerer answerer;
  process(form());

  EXPECT_TRUE(answerer.seen.empty());
  const Bytes written = drelvik::testing::readBytes(output);
  ASSERT_GE(written.size(), 20U);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x7F, 'E', 'L', 'F'}));
  // e_machine, little-endian at offset 18: 40 for arm.
  EXPECT_EQ(Bytes(written.begin() + 18, written.begin() + 20), (Bytes{0x28, 0x00}));
}

TEST_F(FormTest, PressDuringTheRunIsHeldBack) {
  TempDir dir;
  const std::string input = dir.file("fw.mbn");
  const std::string output = dir.file("fw.raw");
  drelvik::testing::writeBytes(input,
                               drelvik::testing::flashFile({{0, drelvik::testing::pattern(32)}}));
  setText(form().Edit1, input);
  setText(form().Edit4, output);
  // Two more presses already queued when the run starts arrive during its catch-up.
  PostMessageW(form().Button1, BM_CLICK, 0, 0);
  PostMessageW(form().Button1, BM_CLICK, 0, 0);
  process(form());

  const EngineResult engine = runEngine({input, output, ProcessMode::Flash});
  EXPECT_EQ(logLines(form()), engine.lines);
  // Nothing is left over to start another run later.
  form().processPendingMessages();
  EXPECT_EQ(logLines(form()), engine.lines);
  // After the run, Process works again.
  setText(form().Memo1, "old");
  process(form());
  EXPECT_EQ(logLines(form()), engine.lines);
}

TEST_F(FormTest, ErrorBoxForEmptyAndMissingInput) {
  TempDir dir;
  for (const std::string& input : {std::string(), dir.file("no-such-file.mbn")}) {
    SCOPED_TRACE(input);
    setText(form().Edit1, input);
    setText(form().Edit4, dir.file("out.raw"));
    ModalAnswerer answerer({pressOk});
    process(form());

    const EngineResult engine = runEngine({input, dir.file("out.raw"), ProcessMode::Flash});
    ASSERT_FALSE(engine.errorText.empty());
    ASSERT_EQ(answerer.seen.size(), 1U);
    const SeenBox& box = answerer.seen.front();
    EXPECT_EQ(box.title, "Drelvik");
    EXPECT_TRUE(box.errorIcon);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(box.texts, std::vector<std::string>{engine.errorText});
    // The system's reason ends in a letter: exactly one full stop follows it.
    ASSERT_GE(engine.errorText.size(), 2U);
    EXPECT_EQ(engine.errorText.back(), '.');
    EXPECT_NE(engine.errorText[engine.errorText.size() - 2], '.');
    // The window goes on and the log keeps the interrupted run's lines.
    EXPECT_EQ(logLines(form()), std::vector<std::string>{"Reading BABE header..."});
    EXPECT_TRUE(IsWindow(form().handle()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.raw")));
  }
}

// A device as Output: the box names it as Windows does, and nothing is made beside the input.
TEST_F(FormTest, ErrorBoxNamesADeviceOutputAsWindowsDoes) {
  TempDir dir;
  const std::string input = dir.file("fw.mbn");
  drelvik::testing::writeBytes(input,
                               drelvik::testing::flashFile({{0, drelvik::testing::pattern(8)}}));
  for (const auto& [output, shown] : {std::pair{dir.file("CON.raw"), R"(\\.\CON)"},
                                      std::pair{std::string("lpt1"), R"(\\.\lpt1)"}}) {
    SCOPED_TRACE(output);
    setText(form().Edit1, input);
    setText(form().Edit4, output);
    ModalAnswerer answerer({pressOk});
    process(form());
    ASSERT_EQ(answerer.seen.size(), 1U);
    ASSERT_EQ(answerer.seen.front().texts.size(), 1U);
    const std::string& text = answerer.seen.front().texts.front();
    const std::string start = std::string("Cannot create file \"") + shown + "\". ";
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    EXPECT_EQ(drelvik::testing::filesBelow(dir.path()), std::set<std::string>{"fw.mbn"});
  }
}

TEST_F(FormTest, NewLinesComeIntoSight) {
  for (int i = 0; i < 30; ++i) WriteLog(form().Memo1, L"line " + std::to_wstring(i));
  // The user looks at the top; the next line brings the view back down.
  SetFocus(form().Memo1);
  key(form(), VK_HOME, false, true);
  ASSERT_EQ(firstLogLineInSight(form().Memo1), 0U);
  WriteLog(form().Memo1, L"last");

  const std::vector<std::string> lines = logLines(form());
  ASSERT_EQ(lines.size(), 31U);
  EXPECT_EQ(lines.back(), "last");
  EXPECT_GT(firstLogLineInSight(form().Memo1), 0U);
  EXPECT_EQ(lastLogLineInSight(form().Memo1), 30U) << "the last line is in sight";
}

// 16-byte blocks at one address: every block after the first logs an overlap.
Bytes overlappingBlocks(std::size_t count) {
  std::vector<drelvik::testing::Block> blocks(count, drelvik::testing::block(0x1000, 16));
  return drelvik::testing::flashFile(blocks);
}

// Counts the WM_PAINT messages a window gets, while it lives.
class PaintCounter {
 public:
  explicit PaintCounter(HWND window) : window_(window) {
    SetWindowSubclass(window_, count, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  ~PaintCounter() { RemoveWindowSubclass(window_, count, 1); }
  PaintCounter(const PaintCounter&) = delete;
  PaintCounter& operator=(const PaintCounter&) = delete;
  std::uint64_t paints = 0;

 private:
  static LRESULT CALLBACK count(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR self) {
    if (message == WM_PAINT) ++reinterpret_cast<PaintCounter*>(self)->paints;
    return DefSubclassProc(window, message, wParam, lParam);
  }
  HWND window_;
};

// Rows a paint of the log lays out at most: those in sight, with room for a wrapped line at
// either edge.
constexpr std::uint64_t kLayoutsAPaint = 40;

TEST_F(FormTest, LongRunShowsEveryLineInOrderAndEndsInSight) {
  TempDir dir;
  const std::string input = dir.file("many.mbn");
  const std::string small = dir.file("small.mbn");
  const std::string output = dir.file("out.raw");
  drelvik::testing::writeBytes(input, overlappingBlocks(20000));
  drelvik::testing::writeBytes(small,
                               drelvik::testing::flashFile({drelvik::testing::block(0x1000, 32)}));
  const EngineResult engine = runEngine({input, output, ProcessMode::Flash});
  ASSERT_GT(engine.lines.size(), 20000U);
  setText(form().Edit1, input);
  setText(form().Edit4, output);
  const std::uint64_t layoutsBefore = logLayoutCount(form().Memo1);
  std::uint64_t paints = 0;
  {
    const PaintCounter painted(form().Memo1);
    process(form());
    form().processPendingMessages();
    paints = painted.paints;
  }

  ASSERT_EQ(logLineCount(form().Memo1), engine.lines.size());
  for (std::size_t i = 0; i < engine.lines.size(); ++i) {
    ASSERT_EQ(toUtf8(logLine(form().Memo1, i)), engine.lines[i]) << "line " << i;
  }
  EXPECT_EQ(logLines(form()), engine.lines);  // the window's text, as a text box gives it
  EXPECT_EQ(lastLogLineInSight(form().Memo1), engine.lines.size() - 1);
  EXPECT_GT(firstLogLineInSight(form().Memo1), 0U);
  // The lines come into the window as the run writes them, some at a time, and each paint
  // lays out the lines in sight only, not every line as it came.
  EXPECT_LE(logLayoutCount(form().Memo1) - layoutsBefore, (paints + 1) * kLayoutsAPaint)
      << paints << " paints";
  EXPECT_LT(paints, 20000U / 20);

  // Ctrl+A and Ctrl+C copy the whole log.
  SetFocus(form().Memo1);
  key(form(), 'A', false, true);
  key(form(), 'C', false, true);
  ASSERT_TRUE(OpenClipboard(form().handle()));
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const std::wstring copied =
      data != nullptr ? std::wstring(static_cast<const wchar_t*>(GlobalLock(data))) : L"";
  if (data != nullptr) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, windowText(form().Memo1));

  // The next run starts from a cleared log.
  setText(form().Edit1, small);
  process(form());
  EXPECT_EQ(logLines(form()), runEngine({small, output, ProcessMode::Flash}).lines);
  EXPECT_EQ(firstLogLineInSight(form().Memo1), 0U);
}

TEST_F(FormTest, LogWrapsScrollsAndSelects) {
  const std::wstring longLine = [] {
    std::wstring line;
    for (int i = 0; i < 8; ++i) line += L"Block #1 overlaps earlier data, overwriting... ";
    return line;
  }();
  for (int i = 0; i < 200; ++i) WriteLog(form().Memo1, i % 10 == 5 ? longLine : std::to_wstring(i));
  WriteLog(form().Memo1, longLine);
  const std::size_t first = firstLogLineInSight(form().Memo1);
  EXPECT_EQ(lastLogLineInSight(form().Memo1), 200U);
  EXPECT_GT(first, 190U);

  SetFocus(form().Memo1);
  key(form(), VK_HOME, false, true);
  EXPECT_EQ(firstLogLineInSight(form().Memo1), 0U);
  key(form(), VK_NEXT);
  EXPECT_GT(firstLogLineInSight(form().Memo1), 0U);
  key(form(), VK_PRIOR);
  EXPECT_EQ(firstLogLineInSight(form().Memo1), 0U);
  key(form(), VK_UP);  // already at the top
  EXPECT_EQ(firstLogLineInSight(form().Memo1), 0U);
  key(form(), VK_END, false, true);
  EXPECT_EQ(firstLogLineInSight(form().Memo1), first);
  key(form(), VK_DOWN);  // already at the end
  EXPECT_EQ(firstLogLineInSight(form().Memo1), first);

  selectLog(form().Memo1, {0, 0}, {2, 1});
  EXPECT_EQ(selectedLogText(form().Memo1), L"0\r\n1\r\n2");
  selectLog(form().Memo1, {5, 9}, {5, 17});
  EXPECT_EQ(selectedLogText(form().Memo1), L"overlaps");
  selectLog(form().Memo1, {5, 17}, {5, 9});
  EXPECT_EQ(selectedLogText(form().Memo1), L"overlaps");
  // A drag over the top line's start with the mouse marks what it passed.
  key(form(), VK_HOME, false, true);
  SendMessageW(form().Memo1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 2));
  SendMessageW(form().Memo1, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 2));
  SendMessageW(form().Memo1, WM_LBUTTONUP, 0, MAKELPARAM(150, 2));
  EXPECT_EQ(selectedLogText(form().Memo1), L"0");

  setText(form().Memo1, "");
  EXPECT_EQ(logLineCount(form().Memo1), 0U);
  EXPECT_EQ(selectedLogText(form().Memo1), L"");
}

TEST_F(FormTest, ClickingTheLoaderLabelLeavesTheBoxAlone) {
  const RECT label = placeIn(form().Label2, form().handle());
  const LPARAM inside = MAKELPARAM((label.left + label.right) / 2, (label.top + label.bottom) / 2);
  // A label lets clicks through to the window (it asks for no notifications), which does
  // nothing with them.
  for (const HWND target : {form().Label2, form().handle()}) {
    const LPARAM where = target == form().handle() ? inside : MAKELPARAM(2, 2);
    SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, where);
    SendMessageW(target, WM_LBUTTONUP, 0, where);
    SendMessageW(target, WM_LBUTTONDBLCLK, MK_LBUTTON, where);
    SendMessageW(target, WM_LBUTTONUP, 0, where);
  }
  EXPECT_EQ(SendMessageW(form().Label2, WM_NCHITTEST, 0, inside), HTTRANSPARENT);
  EXPECT_FALSE(checked(form().CheckBox1));
  EXPECT_EQ(GetFocus(), form().Button1);
  // The same click on the box itself does switch it.
  SendMessageW(form().CheckBox1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  SendMessageW(form().CheckBox1, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  EXPECT_TRUE(checked(form().CheckBox1));
}

// Alt with a letter, as the keyboard sends it through the window's message loop.
void altKey(TForm1& form, wchar_t letter) {
  const auto virtualKey = static_cast<WPARAM>(std::towupper(letter));
  const LPARAM down = static_cast<LPARAM>(
      1U | MapVirtualKeyW(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC) << 16U | 1U << 29U);
  const HWND focus = GetFocus();
  PostMessageW(focus, WM_SYSKEYDOWN, virtualKey, down);
  PostMessageW(focus, WM_SYSKEYUP, virtualKey, down | static_cast<LPARAM>(0xC0000000U));
  form.processPendingMessages();
}

// Each label's access key takes the focus to its control, as in a dialog box: with Alt, or the
// letter alone where the focus is on a button or the box; Process's presses it. The Loader
// box takes the focus and stays as it is; a disabled control is not given it.
TEST_F(FormTest, AccessKeysTakeTheFocusToTheirControls) {
  setText(form().Edit1, "fw.mbn");
  const struct {
    wchar_t letter;
    HWND focus;
  } keys[] = {
      {L'f', form().Edit1},     {L'o', form().Edit4},     {L'L', form().CheckBox1},
      {L'r', form().ComboBox1}, {L'm', form().ComboBox1},  // Machine is disabled for Raw
      {L'z', form().ComboBox1}, {L'F', form().Edit1},     {L'l', form().CheckBox1},
  };
  for (const auto& press : keys) {
    altKey(form(), press.letter);
    EXPECT_EQ(GetFocus(), press.focus) << static_cast<char>(press.letter);
  }
  EXPECT_FALSE(checked(form().CheckBox1));
  altKey(form(), L'f');
  EXPECT_EQ(SendMessageW(form().Edit1, EM_GETSEL, 0, 0), MAKELRESULT(0, 6));  // as Tab selects
  chooseFormat(form(), ImageFormat::Elf);
  altKey(form(), L'm');
  EXPECT_EQ(GetFocus(), form().Edit2);

  // The letter alone: on a button it is the key, in a field it is typed.
  SetFocus(form().Button4);
  key(form(), 'O');
  EXPECT_EQ(GetFocus(), form().Edit4);
  SetFocus(form().Edit2);
  key(form(), 'O');
  EXPECT_EQ(GetFocus(), form().Edit2);
  EXPECT_EQ(text(form().Edit2), "o");
  EXPECT_EQ(shownFormat(form()), "ELF");
  EXPECT_FALSE(checked(form().CheckBox1));

  // Alt+P presses Process: the run's error box for the missing input.
  setText(form().Edit2, "");
  ModalAnswerer answerer({pressOk});
  altKey(form(), L'p');
  ASSERT_TRUE(waitForRunEnd(form()));
  ASSERT_EQ(answerer.seen.size(), 1U);
  EXPECT_EQ(GetFocus(), form().Button1);
  EXPECT_EQ(logLines(form()), std::vector<std::string>{"Reading BABE header..."});
}

// The Format list, Loader, Machine and Output as a user goes through them: Output's ending
// follows the format shown, a name of the user's own stays, Loader shows Raw and takes no
// choice until it is left, Machine is ELF's alone and keeps its text.
TEST_F(FormTest, FormatListMachineAndOutputEnding) {
  TempDir dir;
  const std::string chosen = dir.file("main.mbn");
  drelvik::testing::writeBytes(chosen, Bytes(10, 1));
  const std::string start = text(form().Edit4);
  const auto choose = [this](ImageFormat format) {
    return [this, format] { chooseFormat(form(), format); };
  };
  const auto typeOutput = [this](const char* name, ImageFormat then) {
    return [this, name, then] {
      setText(form().Edit4, name);
      chooseFormat(form(), then);
    };
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string output;
    std::string shown;
    bool listEnabled;
    bool machineEnabled;
    std::string machine;
  };
  const Step steps[] = {
      {"start", [] {}, start, "Raw", true, false, ""},
      {"ELF: the default Output, no ending of a format, stays", choose(ImageFormat::Elf), start,
       "ELF", true, true, ""},
      {"machine typed, input chosen: its path + .elf",
       [this, &chosen] {
         setText(form().Edit2, "arm");
         ModalAnswerer answerer({typeName(chosen)});
         click(form().Button4);
       },
       chosen + ".elf", "ELF", true, true, "arm"},
      {"Intel HEX", choose(ImageFormat::IntelHex), chosen + ".hex", "Intel HEX", true, false,
       "arm"},
      {"S-record", choose(ImageFormat::SRecord), chosen + ".srec", "S-record", true, false, "arm"},
      {"Loader: Raw, the list locked", [this] { click(form().CheckBox1); }, chosen + ".raw", "Raw",
       false, false, "arm"},
      {"Loader left: the choice back", [this] { click(form().CheckBox1); }, chosen + ".srec",
       "S-record", true, false, "arm"},
      {"a key in the list",
       [this] {
         SetFocus(form().ComboBox1);
         key(form(), VK_UP);
       },
       chosen + ".hex", "Intel HEX", true, false, "arm"},
      {"a name of the user's own stays", typeOutput("mine.bin", ImageFormat::Raw), "mine.bin",
       "Raw", true, false, "arm"},
      {"an Output that is the ending alone stays", typeOutput(".raw", ImageFormat::Elf), ".raw",
       "ELF", true, true, "arm"},
      {"one character before the ending follows", typeOutput("a.elf", ImageFormat::SRecord),
       "a.srec", "S-record", true, false, "arm"},
      {"an ending inside the name stays", typeOutput("a.srec.bin", ImageFormat::Raw), "a.srec.bin",
       "Raw", true, false, "arm"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(text(form().Edit4), step.output);
    EXPECT_EQ(shownFormat(form()), step.shown);
    EXPECT_EQ(IsWindowEnabled(form().ComboBox1) != FALSE, step.listEnabled);
    EXPECT_EQ(IsWindowEnabled(form().Edit2) != FALSE, step.machineEnabled);
    EXPECT_EQ(text(form().Edit2), step.machine);
  }
  EXPECT_EQ(text(form().Edit1), chosen);
}

// What drelvik-cli.exe wrote to its stdout and stderr, and its exit status.
struct CliResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

std::vector<std::string> linesIn(const std::filesystem::path& file) {
  const Bytes bytes = drelvik::testing::readBytes(file);
  std::vector<std::string> lines;
  std::string line;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(byte));
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// drelvik-cli.exe run with `args` in `folder`; its stdout and stderr are kept in `notes`.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const std::filesystem::path& notes) {
  std::string program = DRELVIK_CLI_PATH;
  if (program.starts_with("/")) program = "Z:" + program;  // Wine's view of the build folder
  std::replace(program.begin(), program.end(), '/', '\\');
  std::wstring commandLine = L"\"" + toUtf16(program) + L"\"";
  for (const std::string& arg : args) commandLine += L" \"" + toUtf16(arg) + L"\"";
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const std::filesystem::path outPath = notes / "stdout";
  const std::filesystem::path errPath = notes / "stderr";
  const HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child = {};
  CliResult result;
  // Wine's server, busy, now and then refuses a new process with ERROR_INTERNAL_ERROR
  // (seen once in 30 loaded rounds); the same start is then tried again, a few times.
  bool started = false;
  for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, folder.c_str(), &startup, &child) != FALSE;
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (started) {
    // A hang's limit, not a speed target: a run that has not ended is ended and says so,
    // rather than showing as the status of a process still running (259).
    if (WaitForSingleObject(child.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(child.hProcess, 1);
      WaitForSingleObject(child.hProcess, INFINITE);
      ADD_FAILURE() << "drelvik-cli.exe did not end within two minutes";
    }
    GetExitCodeProcess(child.hProcess, &result.exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  } else {
    ADD_FAILURE() << "drelvik-cli.exe does not start: " << GetLastError();
  }
  CloseHandle(out);
  CloseHandle(err);
  result.out = linesIn(outPath);
  result.err = linesIn(errPath);
  return result;
}

std::map<std::string, Bytes> filesIn(const std::filesystem::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[toUtf8(entry.path().filename().wstring())] = drelvik::testing::readBytes(entry.path());
  return files;
}

void emptyFolder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove(entry.path());
}

// Every format run from the window writes what drelvik-cli.exe writes for the same file and
// choices, byte for byte, with the same log and error text: generated files, well-formed and
// damaged, flash and loader, and ELF with a machine's name, number and the largest number.
TEST(FormRuns, EachFormatWritesWhatDrelvikCliWrites) {
  Watchdog watchdog(280000);
  const std::vector<drelvik::testing::WindowFormatCase> cases =
      drelvik::testing::windowFormatCases();
  // Fewer than the Qt window's suite runs: each drelvik-cli.exe started under Wine costs a
  // good part of a second.
  const std::vector<drelvik::testing::GeneratedFile> files = drelvik::testing::windowRunFiles(14);
  TempDir dir;
  const std::filesystem::path inputs = dir.path() / "in";
  const std::filesystem::path outputs = dir.path() / "out";
  const std::filesystem::path notes = dir.path() / "notes";
  for (const auto& folder : {inputs, outputs, notes}) std::filesystem::create_directories(folder);

  int flashRuns = 0;
  int loaderRuns = 0;
  for (const auto& file : files) {
    const std::string input = (inputs / (file.name + ".mbn")).string();
    drelvik::testing::writeBytes(input, file.bytes);
    for (const drelvik::testing::WindowFormatCase& c : cases) {
      SCOPED_TRACE(file.name + " / " + c.name);
      TForm1 form;
      chooseFormat(form, ImageFormat::Elf);
      setText(form.Edit2, c.machine);
      chooseFormat(form, c.format);
      if (file.loader) click(form.CheckBox1);
      const std::string output = (outputs / ("fw" + shownFormat(form))).string();
      setText(form.Edit1, input);
      setText(form.Edit4, output);
      std::vector<SeenBox> boxes;
      {
        ModalAnswerer answerer({pressOk});
        process(form);
        boxes = answerer.seen;
      }
      const std::map<std::string, Bytes> windowFiles = filesIn(outputs);
      const std::vector<std::string> windowLines = logLines(form);
      emptyFolder(outputs);

      std::vector<std::string> args =
          file.loader ? std::vector<std::string>{"--loader"} : c.cliFlags;
      args.push_back(input);
      args.push_back(output);
      const CliResult cli = runCli(args, outputs, notes);
      const std::map<std::string, Bytes> cliFiles = filesIn(outputs);
      emptyFolder(outputs);

      EXPECT_TRUE(cli.exitCode == 0 || cli.exitCode == 1) << cli.exitCode;
      EXPECT_EQ(windowFiles, cliFiles);
      EXPECT_EQ(windowLines, cli.out);
      ASSERT_EQ(boxes.size(), cli.err.size());
      if (!boxes.empty()) {
        EXPECT_EQ(boxes.front().texts, std::vector<std::string>{cli.err.front()});
      }
      if (!windowFiles.empty()) ++(file.loader ? loaderRuns : flashRuns);
    }
  }
  // The generated files hold enough of both kinds that wrote something.
  EXPECT_GE(flashRuns, 32);
  EXPECT_GE(loaderRuns, 8);
  std::printf("runs that wrote outputs: %d flash, %d loader\n", flashRuns, loaderRuns);
}

// A choice the run refuses: the box shows the run's own text for it, as it shows errors, the
// log holds nothing of a run, and what Output names is left as it was.
TEST_F(FormTest, RefusedChoiceShowsTheBoxAndWritesNothing) {
  TempDir dir;
  const std::string input = dir.file("fw.mbn");
  drelvik::testing::writeBytes(input,
                               drelvik::testing::flashFile({{0, drelvik::testing::pattern(64)}}));
  const std::string output = dir.file("fw.mbn.elf");
  const Bytes old(10, 0x5A);
  for (const std::string machine : {"vax11", "65536", "65537", " arm"}) {
    SCOPED_TRACE(machine);
    drelvik::testing::writeBytes(output, old);
    std::string refusal;
    try {
      RunOptions options;
      applyChoices({ProcessMode::Flash, std::string("elf"), machine, std::nullopt}, options);
    } catch (const ChoiceError& error) {
      refusal = error.what();
    }
    ASSERT_FALSE(refusal.empty());

    setText(form().Memo1, "an earlier run");
    chooseFormat(form(), ImageFormat::Elf);
    setText(form().Edit1, input);
    setText(form().Edit4, output);
    setText(form().Edit2, machine);
    ModalAnswerer answerer({pressOk});
    process(form());

    ASSERT_EQ(answerer.seen.size(), 1U);
    const SeenBox& box = answerer.seen.front();
    EXPECT_EQ(box.title, "Drelvik");
    EXPECT_TRUE(box.errorIcon);
    EXPECT_EQ(box.texts, std::vector<std::string>{errorBoxText(refusal)});
    EXPECT_EQ(logLines(form()), std::vector<std::string>{});
    EXPECT_EQ(drelvik::testing::filesBelow(dir.path()),
              (std::set<std::string>{"fw.mbn", "fw.mbn.elf"}));
    EXPECT_EQ(drelvik::testing::readBytes(output), old);
  }
}

// What drelvik-cli.exe's SVG of a picture holds: its rectangles in the order they are painted
// (the first is the background), their titles, and its lines and texts.
struct SvgRect {
  int x = 0, y = 0, width = 0, height = 0;
  std::uint32_t fill = 0;
  std::string title;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};
struct SvgLine {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::uint32_t stroke = 0;
};
struct SvgText {
  int x = 0, y = 0;
  std::string anchor;
  std::string text;
};
struct Svg {
  int width = 0, height = 0;
  std::vector<SvgRect> rects;
  std::vector<SvgLine> lines;
  std::vector<SvgText> texts;
};

std::string attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return tag.substr(start, tag.find('"', start) - start);
}

// "12" and "12.5" (a line's half-pixel place) are both pixel 12.
int pixelOf(const std::string& text) { return std::stoi(text); }
std::uint32_t colourIn(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, character] : {std::pair<const char*, char>{"&amp;", '&'},
                                            {"&lt;", '<'},
                                            {"&gt;", '>'},
                                            {"&quot;", '"'}}) {
      if (text.compare(i, std::strlen(entity), entity) == 0) {
        out += character;
        i += std::strlen(entity) - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

Svg parseSvg(const std::string& svg) {
  Svg parsed;
  for (std::size_t at = 0; (at = svg.find('<', at)) != std::string::npos;) {
    const std::size_t end = svg.find('>', at);
    const std::string tag = svg.substr(at, end - at + 1);
    at = end + 1;
    if (tag.starts_with("<svg ")) {
      parsed.width = pixelOf(attribute(tag, "width"));
      parsed.height = pixelOf(attribute(tag, "height"));
    } else if (tag.starts_with("<rect ")) {
      SvgRect rect{pixelOf(attribute(tag, "x")),     pixelOf(attribute(tag, "y")),
                   pixelOf(attribute(tag, "width")), pixelOf(attribute(tag, "height")),
                   colourIn(attribute(tag, "fill")), ""};
      if (!tag.ends_with("/>")) {
        const std::size_t title = svg.find("<title>", at) + 7;
        rect.title = unescaped(svg.substr(title, svg.find("</title>", title) - title));
      }
      parsed.rects.push_back(rect);
    } else if (tag.starts_with("<line ")) {
      parsed.lines.push_back({pixelOf(attribute(tag, "x1")), pixelOf(attribute(tag, "y1")),
                              pixelOf(attribute(tag, "x2")), pixelOf(attribute(tag, "y2")),
                              colourIn(attribute(tag, "stroke"))});
    } else if (tag.starts_with("<text ")) {
      const std::string anchor = attribute(tag, "text-anchor");
      parsed.texts.push_back({pixelOf(attribute(tag, "x")), pixelOf(attribute(tag, "y")),
                              anchor.empty() ? "start" : anchor,
                              unescaped(svg.substr(at, svg.find("</text>", at) - at))});
    }
  }
  return parsed;
}

// A control's client area as PrintWindow paints it, 0xRRGGBB per pixel.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
};

Pixels capture(HWND control) {
  RECT client = {};
  GetClientRect(control, &client);
  Pixels pixels{client.right, client.bottom, {}};
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ previous = SelectObject(dc, dib);
  const std::size_t count =
      static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
  auto* words = static_cast<std::uint32_t*>(bits);
  // A colour the picture never has: pixels the control leaves unpainted keep it.
  std::fill(words, words + count, 0x00123456U);
  EXPECT_TRUE(PrintWindow(control, dc, PW_CLIENTONLY));
  GdiFlush();
  for (std::size_t i = 0; i < count; ++i) pixels.rgb.push_back(words[i] & 0xFFFFFFU);
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(dib);
  return pixels;
}

// The title the tooltip shows with the mouse at `point` of the picture, as the user meets it:
// the view is told of the move, and the tooltip shows (or not) with the text it asked for.
std::string tipAt(HWND view, POINT point) {
  SendMessageW(view, WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
  const HWND tooltip = pictureTooltip(view);
  return IsWindowVisible(tooltip) ? text(tooltip) : "";
}

// The window widened or narrowed until its picture is `width` pixels wide.
void sizePictureTo(TForm1& form, int width) {
  RECT view = {};
  GetClientRect(form.Image1, &view);
  RECT outer = {};
  GetWindowRect(form.handle(), &outer);
  SetWindowPos(form.handle(), nullptr, 0, 0, outer.right - outer.left + width - view.right,
               outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(form.Image1, &view);
  ASSERT_EQ(view.right, width);
}

std::uint32_t background() { return colourOf(PictureInk::Background); }

bool onlyBackground(const Pixels& pixels) {
  return std::all_of(pixels.rgb.begin(), pixels.rgb.end(),
                     [](std::uint32_t rgb) { return rgb == background(); });
}

// Every text of the picture `view` shows lies whole inside it, in the font the view writes it in.
void expectTextsWhole(HWND view) {
  const Picture* shown = shownPicture(view);
  ASSERT_NE(shown, nullptr);
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, pictureFont(view));
  for (const PictureText& label : shown->texts) {
    SIZE extent = {};
    const std::wstring wide = toUtf16(label.text);
    GetTextExtentPoint32W(screen, wide.c_str(), static_cast<int>(wide.size()), &extent);
    const int from = label.anchor == TextAnchor::Start ? label.x
                     : label.anchor == TextAnchor::End ? label.x - extent.cx
                                                       : label.x - extent.cx / 2;
    EXPECT_GE(from, 0) << label.text;
    EXPECT_LE(from + extent.cx, shown->width) << label.text;
  }
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
}

// The picture the window shows, painted as the SVG paints it: the colour of the topmost
// rectangle at the middle of every mark with a title (where no line crosses it), the tooltip's
// title there, every line's ends in its ink, and every text's ink on its anchor's side.
void expectWindowPictureIsTheSvg(const TForm1& form, const Svg& svg) {
  const Picture* shown = shownPicture(form.Image1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width, svg.width);
  EXPECT_EQ(shown->height, svg.height);
  EXPECT_EQ(shown->marks.size() + 1, svg.rects.size());
  // The texts themselves, which pixels cannot tell apart.
  ASSERT_EQ(shown->texts.size(), svg.texts.size());
  for (std::size_t i = 0; i < svg.texts.size(); ++i) {
    const char* anchors[] = {"start", "middle", "end"};
    const PictureText& text = shown->texts[i];
    EXPECT_EQ(std::tie(text.x, text.y, anchors[static_cast<int>(text.anchor)], text.text),
              std::tie(svg.texts[i].x, svg.texts[i].y, svg.texts[i].anchor, svg.texts[i].text));
  }
  const Pixels pixels = capture(form.Image1);
  ASSERT_GE(pixels.width, svg.width);
  ASSERT_GE(pixels.height, svg.height);  // the window grew to hold it
  const auto topmost = [&svg](int x, int y) -> const SvgRect* {
    for (std::size_t i = svg.rects.size(); i-- > 1;) {
      if (svg.rects[i].contains(x, y)) return &svg.rects[i];
    }
    return nullptr;
  };
  const auto nearLine = [&svg](int x, int y) {
    return std::any_of(svg.lines.begin(), svg.lines.end(), [x, y](const SvgLine& line) {
      return x >= std::min(line.x1, line.x2) - 1 && x <= std::max(line.x1, line.x2) + 1 &&
             y >= std::min(line.y1, line.y2) - 1 && y <= std::max(line.y1, line.y2) + 1;
    });
  };
  int checked = 0;
  for (std::size_t i = 1; i < svg.rects.size(); ++i) {
    const SvgRect& rect = svg.rects[i];
    if (rect.title.empty() || rect.width <= 0 || rect.height <= 0) continue;
    SCOPED_TRACE(rect.title);
    // Its middle, and its edges at 1 before, on, and 1 and 2 past them.
    const int middleX = rect.x + rect.width / 2;
    const int middleY = rect.y + rect.height / 2;
    const int right = rect.x + rect.width;
    const int bottom = rect.y + rect.height;
    const POINT points[] = {{middleX, middleY},    {rect.x - 1, middleY}, {rect.x, middleY},
                            {right - 1, middleY},  {right, middleY},      {right + 1, middleY},
                            {middleX, rect.y - 1}, {middleX, rect.y},     {middleX, bottom - 1},
                            {middleX, bottom},     {middleX, bottom + 1}};
    for (const POINT point : points) {
      if (point.x < 0 || point.y < 0 || point.x >= svg.width || point.y >= svg.height) continue;
      const SvgRect* top = topmost(point.x, point.y);
      EXPECT_EQ(tipAt(form.Image1, point), top != nullptr ? top->title : "")
          << point.x << "," << point.y;
      if (nearLine(point.x, point.y)) continue;
      EXPECT_EQ(pixels.at(point.x, point.y), top != nullptr ? top->fill : background())
          << point.x << "," << point.y;
      ++checked;
    }
  }
  if (svg.rects.size() > 1) {
    EXPECT_GT(checked, 0);
  }
  for (const SvgLine& line : svg.lines) {
    SCOPED_TRACE(std::to_string(line.x1) + "," + std::to_string(line.y1) + " to " +
                 std::to_string(line.x2) + "," + std::to_string(line.y2));
    EXPECT_EQ(pixels.at(line.x1, line.y1), line.stroke);
    EXPECT_EQ(pixels.at(line.x2, line.y2), line.stroke);
  }
  // A text's ink: neither a mark's nor the background, within a dozen pixels of its anchor, in
  // the rows just above its baseline.
  expectTextsWhole(form.Image1);
  for (const SvgText& label : svg.texts) {
    SCOPED_TRACE(label.text);
    int left = pixels.width;
    int right = -1;
    for (int y = std::max(label.y - 7, 0); y < label.y; ++y) {
      for (int x = std::max(label.x - 12, 0); x <= std::min(label.x + 12, pixels.width - 1); ++x) {
        if (pixels.at(x, y) == background() || topmost(x, y) != nullptr) continue;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    if (right < 0) {
      ADD_FAILURE() << "no ink";
      continue;
    }
    if (label.anchor == "start") {
      EXPECT_GE(left, label.x - 1);
      EXPECT_LE(left, label.x + 3);
    } else if (label.anchor == "end") {
      EXPECT_LE(right, label.x);
      EXPECT_GE(right, label.x - 4);
    } else {
      EXPECT_LT(left, label.x - 2);
      EXPECT_GT(right, label.x + 2);
    }
  }
  // Nothing left unpainted, and nothing but the background below and beside the picture.
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      if (x < svg.width && y < svg.height) {
        ASSERT_NE(pixels.at(x, y), 0x123456U) << x << "," << y;
      } else {
        ASSERT_EQ(pixels.at(x, y), background()) << x << "," << y;
      }
    }
  }
  // Swatches and empty space name nothing.
  for (const SvgRect& rect : svg.rects) {
    if (rect.title.empty() && &rect != &svg.rects.front() && rect.width > 0 && rect.height > 0) {
      EXPECT_EQ(tipAt(form.Image1, {rect.x, rect.y}), "");
    }
  }
  EXPECT_EQ(tipAt(form.Image1, {svg.width - 1, svg.height - 1}), "");
}

std::string fileText(const std::filesystem::path& file) {
  const Bytes bytes = drelvik::testing::readBytes(file);
  return {bytes.begin(), bytes.end()};
}

// The engine's own picture of a run of `input` at `width`, as the window is to draw it.
Picture enginePicture(const std::string& input, int width, ProcessMode mode = ProcessMode::Flash,
                      ImageFormat format = ImageFormat::Raw) {
  MemoryLog log;
  RunReport report;
  report.keepBlocks = false;
  report.keepPicture = true;
  RunOptions options;
  options.report = &report;
  options.target = OutputTarget::None;
  options.format = format;
  EXPECT_NO_THROW(runProcess(ProcessRequest{input, "", mode}, log, options));
  return drawPicture(report, mode, format, width);
}

// The window's picture, sized to drelvik-cli's 960 pixels, is drelvik-cli.exe's --picture SVG
// pixel for pixel where it counts, tooltips included: the picture files (holes, overlaps and
// damage; a sparse 1.5 GiB image as ELF; an image past the top of the address space) and
// generated files, flash and loader, well-formed and damaged.
TEST(FormPicture, IsDrelvikClisSvgWithTheSameTitles) {
  Watchdog watchdog(280000);
  struct Case {
    std::string name;
    Bytes bytes;
    bool loader;
    ImageFormat format;
  };
  std::vector<Case> cases;
  for (const drelvik::testing::PictureFile& file : drelvik::testing::pictureFiles()) {
    cases.push_back({file.name, file.bytes, false,
                     file.name == "sparse.mbn" ? ImageFormat::Elf : ImageFormat::Raw});
  }
  // A loader file split whole, and its picture in Flash mode (a header that is no flash's).
  cases.push_back(
      {"loader.mbn", drelvik::testing::loaderFile(0x40, 0x300), true, ImageFormat::Raw});
  cases.push_back(
      {"loader-as-flash.mbn", drelvik::testing::loaderFile(0x40, 0x300), false, ImageFormat::Raw});
  // An image without a byte, whose damaged blocks are drawn all the same.
  cases.push_back({"empty-image.mbn",
                   drelvik::testing::flashFile({drelvik::testing::Block(0x1000, {}, -1)}, 0x21, 2),
                   false, ImageFormat::Raw});
  for (const drelvik::testing::GeneratedFile& file : drelvik::testing::generatedFiles(29, 16))
    cases.push_back({file.name, file.bytes, file.loader, ImageFormat::Raw});
  TempDir dir;
  const std::filesystem::path outputs = dir.path() / "out";
  const std::filesystem::path notes = dir.path() / "notes";
  for (const auto& folder : {outputs, notes}) std::filesystem::create_directories(folder);
  int pictures = 0;
  int loaderPictures = 0;
  int errors = 0;
  int withoutOutputs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.file(c.name);
    drelvik::testing::writeBytes(input, c.bytes);
    const std::string output = (outputs / "fw.out").string();
    TForm1 form;
    ShowWindow(form.handle(), SW_SHOW);
    if (c.loader) click(form.CheckBox1);
    chooseFormat(form, c.format);
    sizePictureTo(form, kPictureWidth);
    setText(form.Edit1, input);
    setText(form.Edit4, output);
    std::size_t boxes = 0;
    {
      ModalAnswerer answerer({pressOk});
      process(form);
      boxes = answerer.seen.size();
    }
    emptyFolder(outputs);

    std::vector<std::string> args;
    if (c.loader) args.push_back("--loader");
    if (c.format == ImageFormat::Elf) args.insert(args.end(), {"--format", "elf"});
    const std::filesystem::path svgPath = notes / "picture.svg";
    std::filesystem::remove(svgPath);
    args.insert(args.end(), {"--picture", svgPath.string(), input, output});
    const CliResult cli = runCli(args, outputs, notes);
    emptyFolder(outputs);

    ASSERT_EQ(boxes, cli.err.size());
    if (boxes > 0) {
      // An error: drelvik-cli writes no picture, and the window shows none.
      EXPECT_FALSE(std::filesystem::exists(svgPath));
      EXPECT_EQ(shownPicture(form.Image1), nullptr);
      EXPECT_TRUE(onlyBackground(capture(form.Image1)));
      ++errors;
      continue;
    }
    if (!std::filesystem::exists(svgPath)) {
      // A run that wrote nothing (a header not valid, a loader file not split): drelvik-cli
      // draws no picture, and the window shows none either: one rule, the run's.
      EXPECT_NE(cli.exitCode, 0U);
      EXPECT_EQ(shownPicture(form.Image1), nullptr);
      EXPECT_TRUE(onlyBackground(capture(form.Image1)));
      ++withoutOutputs;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(svgPath)) << cli.exitCode;
    expectWindowPictureIsTheSvg(form, parseSvg(fileText(svgPath)));
    ++pictures;
    if (c.loader) ++loaderPictures;
  }
  EXPECT_GE(pictures, 12);
  EXPECT_GE(loaderPictures, 1);
  EXPECT_GE(withoutOutputs, 1);
  std::printf(
      "of %zu files: %d pictures held against drelvik-cli.exe's (%d of loader files), %d runs "
      "that wrote nothing, %d errors\n",
      cases.size(), pictures, loaderPictures, withoutOutputs, errors);
}

void expectSameMarks(const Picture& shown, const Picture& expected) {
  EXPECT_EQ(shown.width, expected.width);
  EXPECT_EQ(shown.height, expected.height);
  ASSERT_EQ(shown.marks.size(), expected.marks.size());
  for (std::size_t i = 0; i < shown.marks.size(); ++i) {
    const PictureMark& a = shown.marks[i];
    const PictureMark& b = expected.marks[i];
    EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height, a.ink, a.title),
              std::tie(b.x, b.y, b.width, b.height, b.ink, b.title))
        << i;
  }
}

// Before a run the picture is the background; a run draws it at Image1's width and the window
// grows to hold it; a resize draws it again at the new width; a run that ends in an error
// leaves the background only.
TEST_F(FormTest, PictureFollowsRunsAndResizes) {
  RECT view = {};
  GetClientRect(form().Image1, &view);
  EXPECT_EQ(shownPicture(form().Image1), nullptr);
  EXPECT_TRUE(onlyBackground(capture(form().Image1)));

  TempDir dir;
  const std::string input = runDamagedPicture(dir);
  ASSERT_NE(shownPicture(form().Image1), nullptr);
  const Picture designed = enginePicture(input, view.right);
  expectSameMarks(*shownPicture(form().Image1), designed);
  // Taller than the design's control when its legend takes more rows: the window grows by
  // what the picture lacks, and only by that.
  RECT grown = {};
  GetClientRect(form().Image1, &grown);
  EXPECT_EQ(grown.right, 641);
  EXPECT_EQ(grown.bottom, std::max(137, designed.height));
  RECT client = {};
  GetClientRect(form().handle(), &client);
  EXPECT_EQ(client.bottom, 337 + std::max(0, designed.height - 137));
  const Pixels before = capture(form().Image1);
  EXPECT_FALSE(onlyBackground(before));

  for (const int width : {960, 700, 642, 641, 900}) {
    SCOPED_TRACE(width);
    sizePictureTo(form(), width);
    ASSERT_NE(shownPicture(form().Image1), nullptr);
    const Picture expected = enginePicture(input, width);
    expectSameMarks(*shownPicture(form().Image1), expected);
    GetClientRect(form().Image1, &view);
    EXPECT_GE(view.bottom, expected.height);
    const Pixels pixels = capture(form().Image1);
    for (const PictureMark& mark : expected.marks) {
      if (mark.kind != MarkKind::Data || mark.width < 3) continue;
      EXPECT_EQ(pixels.at(mark.x + mark.width / 2, mark.y + mark.height / 2),
                colourOf(PictureInk::Data));
    }
    // The other controls stay where the design has them.
    const RECT process = placeIn(form().Button1, form().handle());
    EXPECT_EQ(process.left, 400);
    EXPECT_EQ(process.top, 120);
  }

  // The picture files' labels stay whole at every width, the narrowest included.
  chooseFormat(form(), ImageFormat::Elf);  // the sparse image's 1.5 GiB stay out of a raw file
  for (const drelvik::testing::PictureFile& file : drelvik::testing::pictureFiles()) {
    SCOPED_TRACE(file.name);
    const std::string path = dir.file(file.name);
    drelvik::testing::writeBytes(path, file.bytes);
    setText(form().Edit1, path);
    setText(form().Edit4, path + ".elf");
    process(form());
    for (const int width : {641, 700, 800, 960}) {
      SCOPED_TRACE(width);
      sizePictureTo(form(), width);
      expectTextsWhole(form().Image1);
    }
  }

  // An error: a missing input.
  setText(form().Edit1, dir.file("missing.mbn"));
  {
    ModalAnswerer answerer({pressOk});
    process(form());
    EXPECT_EQ(answerer.seen.size(), 1U);
  }
  EXPECT_EQ(shownPicture(form().Image1), nullptr);
  EXPECT_TRUE(onlyBackground(capture(form().Image1)));
  EXPECT_EQ(tipAt(form().Image1, {designed.marks.front().x, designed.marks.front().y}), "");
}

// At a smaller text height the picture is taller than Image1's place: the window grows by what
// it lacks, and cannot be made smaller than that.
TEST(FormPicture, WindowGrowsToHoldATallerPicture) {
  Watchdog watchdog(kHangLimit);
  TempDir dir;
  const std::string input = dir.file("damaged.mbn");
  drelvik::testing::writeBytes(input, drelvik::testing::damagedPictureFile());
  TForm1 form(nullptr, 9.75);  // three quarters of the design
  ShowWindow(form.handle(), SW_SHOW);
  const int designedHeight = round(337 * 0.75);
  const int designedPlace = round(137 * 0.75);
  RECT client = {};
  GetClientRect(form.handle(), &client);
  ASSERT_EQ(client.bottom, designedHeight);
  setText(form.Edit1, input);
  setText(form.Edit4, dir.file("damaged.raw"));
  process(form);
  const Picture* shown = shownPicture(form.Image1);
  ASSERT_NE(shown, nullptr);
  ASSERT_GT(shown->height, designedPlace);
  RECT view = {};
  GetClientRect(form.Image1, &view);
  EXPECT_EQ(view.right, round(641 * 0.75));
  EXPECT_EQ(view.bottom, shown->height);
  GetClientRect(form.handle(), &client);
  EXPECT_EQ(client.bottom, designedHeight + shown->height - designedPlace);
  const Pixels pixels = capture(form.Image1);
  // The legend's swatches, the lowest row's included, are all in sight.
  for (const PictureMark& mark : shown->marks) {
    if (mark.kind != MarkKind::Swatch) continue;
    EXPECT_EQ(pixels.at(mark.x + mark.width / 2, mark.y + mark.height / 2), colourOf(mark.ink));
  }

  // Made smaller, it keeps the picture's room.
  RECT outer = {};
  GetWindowRect(form.handle(), &outer);
  SetWindowPos(form.handle(), nullptr, 0, 0, outer.right - outer.left,
               outer.bottom - outer.top - 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(form.handle(), &client);
  EXPECT_EQ(client.bottom, designedHeight + shown->height - designedPlace);
}

// A move to a monitor of lower DPI narrows Image1 and makes the picture taller than its place:
// the window is laid out as designed, then grows to hold the picture, and keeps that room when
// the user makes it smaller.
TEST_F(FormTest, PictureKeepsItsRoomThroughADpiChange) {
  TempDir dir;
  const std::string input = runDamagedPicture(dir);
  RECT suggested = {300, 200, 900, 500};
  SendMessageW(form().handle(), WM_DPICHANGED, MAKEWPARAM(72, 72),
               reinterpret_cast<LPARAM>(&suggested));
  const Picture* shown = shownPicture(form().Image1);
  ASSERT_NE(shown, nullptr);
  RECT view = {};
  GetClientRect(form().Image1, &view);
  EXPECT_EQ(shown->width, view.right);
  ASSERT_GT(shown->height, round(137 * form().scale()));  // taller than its designed place
  EXPECT_EQ(view.bottom, shown->height);
  for (int attempt = 0; attempt < 2; ++attempt) {
    RECT outer = {};
    GetWindowRect(form().handle(), &outer);
    SetWindowPos(form().handle(), nullptr, 0, 0, outer.right - outer.left,
                 outer.bottom - outer.top - 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(form().Image1, &view);
    EXPECT_EQ(view.bottom, shown->height);
  }
}

TEST(ApplicationWindow, CarriesTheTitleAndTakesTheMinimise) {
  Watchdog watchdog(kHangLimit);
  const HWND application = createApplicationWindow();
  ASSERT_NE(application, nullptr);
  {
    TForm1 form(application);
    attachMainForm(application, form);
    ShowWindow(application, SW_SHOWNOACTIVATE);
    ShowWindow(form.handle(), SW_SHOW);
    EXPECT_EQ(text(application), "Drelvik");
    EXPECT_EQ(GetWindow(form.handle(), GW_OWNER), application);
    SendMessageW(form.handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(application));
    EXPECT_FALSE(IsIconic(form.handle()));
    // Closing it from the taskbar closes the form.
    SendMessageW(application, WM_CLOSE, 0, 0);
    form.processPendingMessages();
    EXPECT_FALSE(IsWindow(form.handle()));
  }
  DestroyWindow(application);
}

// `done` asked every twentieth of a second, as QTRY_VERIFY asks, the thread's messages handled
// in between, until it holds (false after the bound).
template <typename Done>
bool pumpUntil(TForm1& form, Done&& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > kRunEndBound) return false;
    const DWORD asked = GetTickCount();
    for (DWORD now = asked; now - asked < 50; now = GetTickCount()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50 - (now - asked), QS_ALLINPUT);
      form.processPendingMessages();
    }
  }
  return true;
}

int progressOf(const TForm1& form) {
  return static_cast<int>(SendMessageW(form.ProgressBar1, PBM_GETPOS, 0, 0));
}

struct HeldRun {
  std::string input;
  std::string output;
  std::map<std::string, Bytes> before;  // the folder's files and bytes before the run
};

// The held run's input and, where the run would write, an output that was there before.
HeldRun beforeHeldRun(const TempDir& dir, bool loader) {
  HeldRun run{dir.file("held.mbn"), dir.file("held.raw"), {}};
  drelvik::testing::writeBytes(run.input, drelvik::testing::heldRunInput(loader));
  // Loader mode writes beside the input, under names made from Output's.
  drelvik::testing::writeBytes(loader ? dir.file("held_PROLOGUE.raw") : run.output,
                               drelvik::testing::earlierOutput());
  run.before = filesIn(dir.path());
  return run;
}

void startHeldRun(TForm1& form, const HeldRun& run, bool loader) {
  setText(form.Edit1, run.input);
  setText(form.Edit4, run.output);
  if (loader) click(form.CheckBox1);
  click(form.Button1);
}

class HeldRunTest : public FormTest, public ::testing::WithParamInterface<bool> {};

// A run held at its reads: the click has come back, the window paints and is resized, the
// bar moves as the reads go on, and Cancel ends the run with nothing written and the output
// that stood there as it was.
TEST_P(HeldRunTest, PaintsShowsProgressAndCancels) {
  const bool loader = GetParam();
  TempDir dir;
  const HeldRun run = beforeHeldRun(dir, loader);
  ModalAnswerer answerer;
  drelvik::testing::ReadGate gate;
  {
    // Were the run on the window's thread, the click would not come back while the gate is
    // shut: it is opened after the bound, and the test fails below.
    std::atomic<bool> back = false;
    const ReleaseWhen failsafe([&back] { return back.load(); },
                               [&back, &gate] {
                                 if (!back) gate.open();
                               });
    startHeldRun(form(), run, loader);
    back = true;
  }
  ASSERT_TRUE(form().running());
  gate.waitForReads(1);
  EXPECT_EQ(text(form().Button1), "&Cancel");
  EXPECT_EQ(progressOf(form()), 0);

  {
    const PaintCounter painted(form().handle());
    InvalidateRect(form().handle(), nullptr, TRUE);
    EXPECT_TRUE(pumpUntil(form(), [&painted] { return painted.paints > 0; }));
  }
  RECT outer = {};
  GetWindowRect(form().handle(), &outer);
  const RECT picture = placeIn(form().Image1, form().handle());
  SetWindowPos(form().handle(), nullptr, 0, 0, outer.right - outer.left + 60,
               outer.bottom - outer.top + 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(placeIn(form().Image1, form().handle()).right, picture.right + 60);

  // One read let through each time the bar is looked at and has not moved: it moves before
  // the run is through, which then waits at its next read.
  EXPECT_TRUE(pumpUntil(form(), [&] {
    if (progressOf(form()) > 0) return true;
    gate.letThrough();
    return false;
  }));
  EXPECT_TRUE(form().running());
  EXPECT_LT(progressOf(form()), form::kProgressSteps);

  click(form().Button1);
  gate.open();
  ASSERT_TRUE(waitForRunEnd(form()));
  EXPECT_TRUE(answerer.seen.empty());
  ASSERT_FALSE(logLines(form()).empty());
  EXPECT_EQ(logLines(form()).back(), "Cancelled.");
  EXPECT_EQ(filesIn(dir.path()), run.before);
  EXPECT_EQ(text(form().Button1), "&Process");
  EXPECT_EQ(progressOf(form()), 0);
  EXPECT_EQ(shownPicture(form().Image1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(FlashAndLoader, HeldRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Loader" : "Flash";
                         });

// Closing the window during a run cancels the run and waits for its end: nothing written,
// the output that stood there as it was.
TEST_F(FormTest, ClosingDuringARunCancelsItAndWaits) {
  TempDir dir;
  const HeldRun run = beforeHeldRun(dir, false);
  drelvik::testing::ReadGate gate;
  startHeldRun(form(), run, false);
  gate.waitForReads(1);
  {
    // The reads go on once the window has asked for the cancel, while it waits.
    const ReleaseWhen opener([this] { return form().cancelRequested(); }, [&gate] { gate.open(); });
    SendMessageW(form().handle(), WM_CLOSE, 0, 0);
  }
  EXPECT_FALSE(form().running());
  EXPECT_FALSE(IsWindow(form().handle()));
  EXPECT_EQ(filesIn(dir.path()), run.before);
}

TEST(ProgramManifest, MakesTheProcessPerMonitorDpiAware) {
  const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace drelvik::win32
