// Drelvik's one window: the two path fields, the Loader box, the Format list with the ELF
// machine, the log, the Process button and the picture of the last run.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "core/base/version.hpp"
#include "core/run/form_choices.hpp"
#include "core/run/process.hpp"
#include "ui/form_layout.hpp"
#include "ui/window_run.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace drelvik {

class FileDialogs;
class LogView;
class PictureView;

using form::kDesignTextHeight;

// Adds `text` as the log's new last line and scrolls it into sight.
void WriteLog(LogView& log, const QString& text);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `textHeight` overrides the text height the layout is scaled from (the
  // window font's by default).
  explicit TForm1(FileDialogs& dialogs, std::optional<double> textHeight = std::nullopt,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls under their designed names; the window owns them.
  LogView* Memo1 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button4 = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QPushButton* Button6 = nullptr;
  QLabel* Label2 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  PictureView* Image1 = nullptr;

  void FormCreate();
  void Button1Click();
  void Button4Click();
  void Button6Click();
  void CheckBox1Click();
  void ComboBox1Change();

  // A flash file chosen, as with the Flashfile "..." button (also by a drop or the
  // command line): Flashfile takes `path`, Output that path + the ending of the format
  // shown (".raw" at start).
  void inputFileChosen(const QString& path);

  // From the press of Process until the run's end has been shown (its error box closed).
  bool running() const { return runState_ != WindowRunState::Idle; }
  // The run going has been asked to end (Cancel, closing); read from any thread.
  bool cancelRequested() const { return run_.cancelRequested(); }

 signals:
  // A run's end has been shown.
  void runEnded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Closing the window during a run cancels the run and waits for its end.
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  void layOut(double scale);
  // The picture takes the window's width and height beyond the design's; the rest stays.
  void placePicture();
  void setTabOrderAndFocus();
  ProcessRequest requestFromFields() const;
  // Shows the form's choices as core gives them: the list, Machine, and Output's ending.
  void showFormat(const FormView& view);
  template <typename Handler>
  void handleErrors(Handler&& handler);
  void showError(const QString& text);
  // On the window's thread: the run's lines, progress and end that have come.
  void showRunNews();
  void showRunEnd(RunResult result);

  FileDialogs& dialogs_;
  FormChoices formChoices_;
  WindowRunState runState_ = WindowRunState::Idle;
  WindowRun run_;
  PendingLines shownLines_;  // the last news' lines, their room kept for the next
  QTimer newsTimer_;
  double scale_ = 1.0;  // the design's pixels to the window's
};

// "MS Sans Serif" 8 pt where the system has it, the system's UI font otherwise.
QFont formFont();

}  // namespace drelvik
