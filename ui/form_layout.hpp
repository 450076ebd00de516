// The window's design in one table: controls, texts, places, tab order, dialogs. Both the Qt
// and the Win32 window are built from it, so neither can drift from the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelvik::form {

enum class ControlKind { Memo, Label, Edit, Button, CheckBox, ComboBox, ProgressBar, Picture };

// Client coordinates in pixels, for the design text height below.
struct DesignRect {
  int left, top, width, height;
};

inline constexpr int kNoTabStop = -1;

struct ControlDesign {
  std::string_view name;
  ControlKind kind;
  std::string_view text;  // at start; the Output field's start text is the default output path
  DesignRect rect;
  int tabOrder;  // 0 first; kNoTabStop for the labels, which never take the focus
  bool alignRight = false;
  // The letter that Alt (or the letter alone where the focus is on a button or the box, as in a
  // dialog box) takes to the control, shown underlined; none where the text has no letter.
  char accessKey = 0;
  // A label's control: the one its access key gives the focus to.
  std::string_view captionOf = {};
};

// The controls' names (Memo1, Edit1, Button4 ..., and with them TForm1 and handlers such as
// Button4Click) are the form's established names, kept as they are rather than renamed to
// what each control does.
inline constexpr ControlDesign kControls[] = {
    {"Memo1", ControlKind::Memo, "", {8, 8, 201, 177}, 1},
    {"Label1", ControlKind::Label, "Flashfile", {224, 32, 38, 13}, kNoTabStop, false, 'F', "Edit1"},
    {"Edit1", ControlKind::Edit, "", {272, 32, 313, 21}, 2},
    {"Button4", ControlKind::Button, "...", {592, 32, 49, 25}, 3},
    {"Label5", ControlKind::Label, "Output", {224, 66, 32, 13}, kNoTabStop, false, 'O', "Edit4"},
    {"Edit4", ControlKind::Edit, "", {272, 64, 313, 21}, 4},
    {"Button6", ControlKind::Button, "...", {592, 64, 49, 25}, 5},
    // Alt+L takes the focus to the box and leaves it as it is: the mode is switched on the box
    // alone (Space there), as a label's key does in a Windows dialog box.
    {"Label2", ControlKind::Label, "Loader", {224, 96, 33, 13}, kNoTabStop, true, 'L', "CheckBox1"},
    {"CheckBox1", ControlKind::CheckBox, "", {272, 96, 17, 17}, 6},
    // The Format list (a drop-down list of the formats' labels, Raw first) and the ELF
    // machine, beside Loader; their captions, like Loader's, end where their controls begin.
    {"Label3", ControlKind::Label, "Format", {301, 96, 36, 13}, kNoTabStop, true, 'R', "ComboBox1"},
    {"ComboBox1", ControlKind::ComboBox, "", {344, 94, 97, 21}, 7},
    {"Label4", ControlKind::Label, "Machine", {464, 96, 41, 13}, kNoTabStop, true, 'M', "Edit2"},
    {"Edit2", ControlKind::Edit, "", {512, 94, 73, 21}, 8},
    {"Button1", ControlKind::Button, "Process", {400, 120, 73, 25}, 0, false, 'P'},
    // How far the run is, below Process, as wide as the fields and their buttons; it takes no
    // focus.
    {"ProgressBar1", ControlKind::ProgressBar, "", {224, 160, 417, 17}, kNoTabStop},
    // The run's picture (drawPicture at the control's width), below the log and the fields; it
    // takes the window's width when the window is resized.
    {"Image1", ControlKind::Picture, "", {8, 192, 641, 137}, kNoTabStop},
};
inline constexpr std::size_t kControlCount = std::size(kControls);

// The design of the control called `name`; naming one that is not in the table does not compile
// where it is used in a constant expression.
constexpr const ControlDesign& control(std::string_view name) {
  for (const ControlDesign& design : kControls) {
    if (design.name == name) return design;
  }
  throw "no such control";
}

// The names of the controls that take the focus, in tab order.
constexpr auto tabOrder() {
  struct Names {
    std::string_view names[kControlCount];
    std::size_t count = 0;
  } order{};
  for (int position = 0; position < static_cast<int>(kControlCount); ++position) {
    for (const ControlDesign& design : kControls) {
      if (design.tabOrder == position) order.names[order.count++] = design.name;
    }
  }
  return order;
}

// The text as both toolkits take it: '&' before the access key's first letter (either case),
// any '&' of the text doubled.
inline std::string mnemonicText(const ControlDesign& design) {
  std::string marked;
  bool keyMarked = design.accessKey == 0;
  for (const char c : design.text) {
    if (c == '&') marked += '&';
    const auto lower = [](char letter) {
      return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
    };
    if (!keyMarked && lower(c) == lower(design.accessKey)) {
      marked += '&';
      keyMarked = true;
    }
    marked += c;
  }
  return marked;
}

// Process's design, or during a run Cancel's: the button's click then cancels the run.
constexpr ControlDesign processDesign(bool runGoing) {
  ControlDesign design = control("Button1");
  if (runGoing) {
    design.text = "Cancel";
    design.accessKey = 'C';
  }
  return design;
}

inline constexpr int kClientWidth = 657;
inline constexpr int kClientHeight = 337;
// The client area's height without the picture's room: what the window is made as low as
// where a screen's work area is lower than the design.
inline constexpr int kFieldsClientHeight = 194;
// The least room a label leaves before its control, in design pixels (the design's own least,
// Format's and Machine's, is 7).
inline constexpr int kLabelGap = 6;
// The window's outer top-left corner on the screen.
inline constexpr int kWindowLeft = 284;
inline constexpr int kWindowTop = 270;
// The places and sizes are drawn for this text height (pixels at 96 dpi) and scale in proportion
// to the real one.
inline constexpr double kDesignTextHeight = 13.0;
// "MS Sans Serif" 8 pt where the system has it; the system's own font otherwise.
inline constexpr std::string_view kFontFamily = "MS Sans Serif";
inline constexpr int kFontPointSize = 8;

struct FileDialogDesign {
  std::string_view title;
  std::string_view filterLabel;  // one filter entry; its pattern is "*", every file
};
inline constexpr FileDialogDesign kOpenDialog = {"Select your flash-file",
                                                 "Flash-files (*.mbn, *.bin)"};
inline constexpr FileDialogDesign kSaveDialog = {"Select a output flash-file",
                                                 "Flash-file (*.mbn,*.bin)"};
inline constexpr std::string_view kFilterPattern = "*";

// The progress bar's scale: 0 empty, kProgressSteps full.
inline constexpr int kProgressSteps = 1000;

// The bar's position for `done` bytes of `total`: empty at none, full at the total, never past
// it; empty while the total is not known (0).
constexpr int progressPosition(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return kProgressSteps;
  // Both taken down alike until the product fits 64 bits; short of the total is short of full.
  constexpr std::uint64_t kExactUpTo = UINT64_MAX / kProgressSteps;
  int shift = 0;
  while ((total >> shift) > kExactUpTo) ++shift;
  const std::uint64_t steps = (done >> shift) * kProgressSteps / (total >> shift);
  return static_cast<int>(steps < kProgressSteps ? steps : kProgressSteps - 1);
}

// Output at start: the program's folder followed by this name.
inline constexpr std::string_view kDefaultOutputName = "flash.raw.bin";

}  // namespace drelvik::form
