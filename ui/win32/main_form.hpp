// Drelvik's one window on Windows, in plain Win32: the two path fields, the Loader box, the
// Format list with the ELF machine, the log, the Process button and the run's picture, laid out
// from the shared design table.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/format/utf16.hpp"
#include "core/run/form_choices.hpp"
#include "core/run/process.hpp"
#include "ui/form_layout.hpp"
#include "ui/window_run.hpp"

namespace drelvik::win32 {

// Adds `text` as the log's new last line and scrolls it into sight.
void WriteLog(HWND memo, std::wstring_view text);

// The window's text, whole.
std::wstring windowText(HWND window);

// The Output field's start text: the program's own folder followed by the default name.
std::wstring defaultOutputPath();

// `window` kept inside `work`: moved left and up as far as it runs past the right and the bottom
// edge, made as low as `smallestHeight` at most where it is higher than `work`, and put at the
// work area's left or top edge where it is still wider or higher.
RECT fitInWorkArea(const RECT& window, const RECT& work, LONG smallestHeight);

// For tests: when set, the work area of the monitor the window is on is asked of it in place
// of the system (a screen of another size than the test machine's). Never set otherwise.
inline RECT (*workAreaHook)(HMONITOR monitor) = nullptr;

class TForm1 {
 public:
  // `owner` is the application's window, which carries the taskbar entry. `textHeight`
  // overrides the text height the layout is scaled from (the window font's by default), `dpi`
  // the DPI the window opens at (its monitor's by default).
  explicit TForm1(HWND owner = nullptr, std::optional<double> textHeight = std::nullopt,
                  std::optional<UINT> dpi = std::nullopt);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND handle() const { return window_; }
  // The control of that design name, or nullptr.
  HWND control(std::string_view name) const;
  // Text height / design text height.
  double scale() const { return scale_; }

  // The controls under their designed names; the window owns them.
  HWND Memo1 = nullptr;
  HWND Label1 = nullptr;
  HWND Edit1 = nullptr;
  HWND Button4 = nullptr;
  HWND Label5 = nullptr;
  HWND Edit4 = nullptr;
  HWND Button6 = nullptr;
  HWND Label2 = nullptr;
  HWND CheckBox1 = nullptr;
  HWND Label3 = nullptr;
  HWND ComboBox1 = nullptr;
  HWND Label4 = nullptr;
  HWND Edit2 = nullptr;
  HWND Button1 = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Image1 = nullptr;  // the last run's picture (ui/win32/picture_view.hpp)

  void FormCreate();
  void Button1Click();
  void Button4Click();
  void Button6Click();
  void CheckBox1Click();
  void ComboBox1Change();
  // Flashfile becomes `path` and Output that path + the shown format's ending, as when `path`
  // is chosen with the Flashfile "..." button (a file named at start or dropped on the window).
  void inputFileChosen(const std::wstring& path);

  // The keys a dialog box would handle: Tab and Shift+Tab move the focus through the tab
  // order, Enter presses a button that has the focus and nothing else. True when `message`
  // was taken; the message loop dispatches it otherwise.
  bool translateKey(const MSG& message);
  // Handles every message pending now, once (the run's catch-up).
  void processPendingMessages();
  // From the press of Process until the run's end has been shown (its error box closed).
  bool running() const { return runState_ != WindowRunState::Idle; }
  // The run going has been asked to end (Cancel, closing); read from any thread.
  bool cancelRequested() const { return run_.cancelRequested(); }
  // Closing the window ends the message loop of runMessageLoop.
  void endProgramOnClose() { endsProgram_ = true; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void setFontFor(UINT dpi);
  void layOut();
  // Inside the work area of the window's monitor, made lower where it must be.
  void keepOnScreen();
  // What a control's access key does, as in a dialog box: a label's gives its control the focus
  // (an enabled one), a button's presses it. False for a key of none.
  bool pressAccessKey(wchar_t key);
  // Image1 takes the client area's width and what is left of its height, with the design's
  // margins; the picture is drawn again when its width changed.
  void placePicture();
  // Draws the kept run's picture at Image1's width (the background only without one), and
  // makes the window taller when the picture is taller than Image1.
  void drawRunPicture();
  void restoreFocus();
  ProcessRequest requestFromFields() const;
  // Shows the form's choices as core gives them: the list, Machine, and Output's ending.
  void showFormat(const FormView& view);
  template <typename Handler>
  void handleErrors(Handler&& handler);
  void showError(const std::wstring& text);
  // On the window's thread: the run's lines, progress and end that have come.
  void showRunNews();
  void showRunEnd(RunResult result);

  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  SIZE outer_ = {};  // the window's outer size for the layout, its smallest
  std::optional<double> fixedTextHeight_;
  double scale_ = 1.0;
  HWND focus_ = nullptr;  // the control that gets the focus back when the window is activated
  FormChoices formChoices_;
  // The last run that has a picture (RunResult::hasPicture); none before the first and
  // after one that has none.
  std::unique_ptr<RunResult> pictureRun_;
  int pictureDrawnWidth_ = -1;
  int pictureHeight_ = 0;  // of the picture shown, which the window keeps room for
  bool layingOut_ = false;
  WindowRunState runState_ = WindowRunState::Idle;
  bool closeAfterCatchUp_ = false;
  // Its news are posted to the window (kRunNewsMessage); made last, ended first.
  WindowRun run_;
  PendingLines shownLines_;  // the last news' lines, their room kept for the next
  bool endsProgram_ = false;
};

// The application's window: never seen itself, it carries the title "Drelvik" in the taskbar
// and hands activation, restoring and closing on to `form`.
HWND createApplicationWindow();
void attachMainForm(HWND application, TForm1& form);

// Runs the messages of the thread until the main form is closed; returns the exit status.
int runMessageLoop(TForm1& form);

// The program: the application window, the form (taking dropped files, and started with `file`
// as if chosen) and its message loop.
int runDrelvik(int showCommand, const std::optional<std::wstring>& file = std::nullopt);

}  // namespace drelvik::win32
