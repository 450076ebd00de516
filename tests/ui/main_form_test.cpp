// The window driven as a user would: start-up state, layout, dialogs, keys, runs and the error box.
#include "ui/main_form.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/format/path_pieces.hpp"
#include "core/run/process.hpp"
#include "core/run/run_choices.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/error_box_cases.hpp"
#include "tests/support/held_runs.hpp"
#include "tests/support/memory_log.hpp"
#include "tests/support/read_gate.hpp"
#include "tests/support/window_runs.hpp"
#include "tests/ui/form_runs.hpp"
#include "ui/app_start.hpp"
#include "ui/error_box_text.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/log_view.hpp"
#include "ui/picture_view.hpp"

using namespace drelvik;
using drelvik::testing::Bytes;

namespace {

// Answers each dialog with the next scripted path and keeps the requests.
class ScriptedDialogs : public FileDialogs {
 public:
  // The request is stored before an answer is looked for, so a cancelled dialog is counted too:
  // the cancelled rows of dialogs() still expect one request. Answers are used up front to back,
  // so a test must push them in the order of its clicks.
  std::optional<QString> choose(QWidget*, const FileDialogRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    // Copied out before the pop, which destroys the element that front() refers to.
    const QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<QString> answers;  // then the user cancels
  std::vector<FileDialogRequest> requests;
};

// What the engine alone logs and raises for a request.
struct EngineResult {
  QStringList lines;
  QString errorText;  // errorBoxText of the RunError, empty when none
};

// Runs on the caller's thread and returns when the run is over. The log lives outside the try
// block, so the lines written before a RunError are still returned beside its text. Another kind
// of exception passes through to the test. The run writes real output files, so a caller must
// first read what the window wrote under the same names.
EngineResult runEngine(const ProcessRequest& request) {
  drelvik::testing::MemoryLog log;
  EngineResult result;
  try {
    runProcess(request, log);
  } catch (const RunError& error) {
    result.errorText = QString::fromStdString(errorBoxText(error.what()));
  }
  for (const std::string& line : log.lines) result.lines << QString::fromStdString(line);
  return result;
}

// Splitting an empty string gives a list holding one empty string. An empty log is therefore
// turned into an empty list, which is what refusedChoiceShowsTheBoxAndWritesNothing compares with;
// otherwise it would look like a log of one blank line.
QStringList logLines(const TForm1& form) {
  const QString text = form.Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// A failed check marks the running test as failed and leaves this helper, not the test that called
// it. The file is closed as the helper returns, so the bytes are on disk before a run opens the
// path.
void writeFile(const QString& path, const Bytes& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
           qint64(bytes.size()));
}

// A file that cannot be opened and an empty file both give an empty array. Tests that need to tell
// them apart also check QFile::exists, or that the bytes are not empty; two missing files would
// otherwise compare as equal.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for the next modal message box, notes what it shows and presses OK.
class BoxAnswerer {
 public:
  // Has to be built before the run starts. A modal box keeps the code that opened it waiting in an
  // event loop of its own, and the timer's ticks inside that loop are what find and close it. One
  // answerer serves one box: after the first the timer is stopped, so `boxes` is 0 or 1.
  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      // Stopped before the click, so no further tick can count the same box again while it closes.
      timer_.stop();
      ++boxes;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      for (QAbstractButton* button : box->buttons()) buttons << box->standardButton(button);
      // Comes last, since the click ends the box and its owner may then destroy it; title, text,
      // icon and buttons are copied first. The box must have an OK button, as button() gives null
      // for one that is not there.
      box->button(QMessageBox::Ok)->click();
    });
    timer_.start();
  }

  // Zero after a run means no box came up, and the fields below then still hold their initial
  // values.
  int boxes = 0;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> buttons;

 private:
  QTimer timer_;
};

// On Windows the slashes become backslashes, so the path can be compared as text with what the
// window puts in its fields; on other systems it comes back unchanged.
QString nativePath(const QTemporaryDir& dir, const QString& name) {
  return QDir::toNativeSeparators(dir.filePath(name));
}

// The format chosen in the list as a user does (the list's own change, as a click on an item
// makes it).
void chooseFormat(TForm1& form, ImageFormat format) {
  // The format's enum value is used as its row in the list, so the two orders must agree.
  // startUpState pins the rows as Raw, ELF, Intel HEX, S-record; an item added in one place alone
  // would make the tests choose a neighbouring format.
  form.ComboBox1->setCurrentIndex(static_cast<int>(format));
}

// The files in `folder`, each with its bytes.
std::map<std::string, QByteArray> filesIn(const QString& folder) {
  // Hidden files are included, so a temporary file left behind by a run shows up as a difference
  // when two of these maps are compared. Folders are not entered. The map is ordered by name, so
  // the order of the directory listing does not matter.
  std::map<std::string, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    files[name.toStdString()] = readFile(QDir(folder).filePath(name));
  }
  return files;
}

// Called between two runs that write to the same folder, so that a file the first one wrote cannot
// pass for output of the second.
void emptyFolder(const QString& folder) {
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    QVERIFY(QFile::remove(QDir(folder).filePath(name)));
  }
}

// The newline at the end closes the last line and does not begin another: "a\nb\n" splits into
// "a", "b" and "", and the last is dropped. One empty piece at most is removed, so "a\n\n" keeps
// its blank line: "a", "". Empty text gives an empty list.
QStringList linesOf(const std::string& text) {
  QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot named like another with
// _data added fills the table first, and the test then runs once for each row, reading it with
// QFETCH. Tests that need a window build their own, so texts, choices and log lines do not carry
// over from one test or row to the next.
class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  void startUpState();
  void tabOrderFromProcess();
  void geometry_data();
  void geometry();
  void dialogs_data();
  void dialogs();
  void enterAndSpacePressFocusedButtons();
  void newLinesComeIntoSight();
  void flashRunLogsWhatTheEngineLogs();
  void loaderRunWritesBesideChosenInput();
  void requestIsReadAfterCatchingUp();
  void choicesAreReadAfterCatchingUp();
  void pressDuringRunIsHeldBack();
  void errorBoxForMissingInput_data();
  void errorBoxForMissingInput();
  void fullStopRule_data();
  void fullStopRule();
  void loaderLabelLeavesTheBoxAlone();
  void accessKeysTakeTheFocusToTheirControls();
  void formatListMachineAndOutputEnding();
  void eachFormatWritesWhatDrelvikCliWrites();
  void refusedChoiceShowsTheBoxAndWritesNothing_data();
  void refusedChoiceShowsTheBoxAndWritesNothing();
  void noDisplayIsNamed_data();
  void noDisplayIsNamed();
  void applicationNameAndIcon();
  void progressPositions();
  void heldRunPaintsShowsProgressAndCancels_data();
  void heldRunPaintsShowsProgressAndCancels();
  void closingDuringARunCancelsItAndWaits();
};

void MainFormTest::startUpState() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  // Waits for the window to be active, not just exposed: QApplication::focusWidget() is null while
  // no window of the application has the focus, and the check on Button1 below would fail.
  QVERIFY(QTest::qWaitForWindowActive(&form));

  QCOMPARE(form.windowTitle(), QStringLiteral("Drelvik v1.3"));
  const QString folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  // The default Output lies beside the running program, which here is the test's own executable.
  // The expected path is therefore built from applicationDirPath() and not written out.
  QCOMPARE(form.Edit4->text(), folder + QDir::separator() + QStringLiteral("flash.raw.bin"));
  QVERIFY(form.Edit1->text().isEmpty());
  QVERIFY(!form.CheckBox1->isChecked());
  QVERIFY(form.CheckBox1->text().isEmpty());
  QVERIFY(form.Memo1->toPlainText().isEmpty());
  QCOMPARE(QApplication::focusWidget(), form.Button1);

  // The texts as they read, '&' before the access key's letter, which is shown underlined.
  QCOMPARE(form.Label1->text(), QStringLiteral("&Flashfile"));
  QCOMPARE(form.Label5->text(), QStringLiteral("&Output"));
  QCOMPARE(form.Label2->text(), QStringLiteral("&Loader"));
  QVERIFY(form.Label2->alignment() & Qt::AlignRight);
  QCOMPARE(form.Label3->text(), QStringLiteral("Fo&rmat"));
  QCOMPARE(form.Label4->text(), QStringLiteral("&Machine"));
  // The Format list: the formats as the page names them, Raw first and
  // chosen; Machine empty and, Raw being no ELF, disabled.
  QStringList formats;
  for (int i = 0; i < form.ComboBox1->count(); ++i) formats << form.ComboBox1->itemText(i);
  QCOMPARE(formats, (QStringList{"Raw", "ELF", "Intel HEX", "S-record"}));
  QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("Raw"));
  QVERIFY(!form.ComboBox1->isEditable());
  QVERIFY(form.ComboBox1->isEnabled());
  QVERIFY(form.Edit2->text().isEmpty());
  QVERIFY(!form.Edit2->isEnabled());
  QCOMPARE(form.Button4->text(), QStringLiteral("..."));
  QCOMPARE(form.Button6->text(), QStringLiteral("..."));
  QCOMPARE(form.Button1->text(), QStringLiteral("&Process"));
  // In a dialog, a default or auto-default button takes the Enter key from other controls. With
  // both flags off, Enter in a field presses nothing, which enterAndSpacePressFocusedButtons goes
  // on to try.
  for (QPushButton* button : {form.Button1, form.Button4, form.Button6}) {
    QVERIFY(!button->isDefault());
    QVERIFY(!button->autoDefault());
  }

  QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The controls are found under their designed names.
  for (const char* name :
       {"Memo1", "Label1", "Edit1", "Button4", "Label5", "Edit4", "Button6", "Label2", "CheckBox1",
        "Label3", "ComboBox1", "Label4", "Edit2", "Button1", "Image1"}) {
    // dialogs() looks its buttons up by these names, and geometry() prints them when a check
    // fails, so renaming a control breaks more than this check.
    QVERIFY2(form.findChild<QWidget*>(QLatin1String(name)) != nullptr, name);
  }
}

void MainFormTest::tabOrderFromProcess() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));

  // Machine, disabled while the format is Raw, is passed over; with ELF it takes its turn.
  const QList<QWidget*> forward = {form.Memo1,   form.Edit1,     form.Button4,   form.Edit4,
                                   form.Button6, form.CheckBox1, form.ComboBox1, form.Button1};
  // Focus starts on Process and the eighth Tab brings it back there, so the loop walks the full
  // circle. Each key goes to whatever has the focus at that moment, so one wrong stop makes the
  // steps after it wrong as well.
  for (QWidget* expected : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), expected);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), form.ComboBox1);
  // ELF enables Machine, so the end of the circle is now ComboBox1, Edit2, Button1. The three
  // back-tabs further down go from Button1 over Edit2 and ComboBox1 to CheckBox1.
  chooseFormat(form, ImageFormat::Elf);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.Edit2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.Button1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), form.CheckBox1);

  // The labels take no focus; each one's access key gives it to its control.
  for (const auto& [label, control] : {std::pair<QLabel*, QWidget*>{form.Label1, form.Edit1},
                                       {form.Label5, form.Edit4},
                                       {form.Label2, form.CheckBox1},
                                       {form.Label3, form.ComboBox1},
                                       {form.Label4, form.Edit2}}) {
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    QCOMPARE(label->buddy(), control);
  }
}

void MainFormTest::geometry_data() {
  QTest::addColumn<double>("textHeight");
  QTest::newRow("96 dpi, 13-pixel text") << 13.0;
  QTest::newRow("twice the text height") << 26.0;
  QTest::newRow("one and a half") << 19.5;
}

void MainFormTest::geometry() {
  QFETCH(double, textHeight);
  // The design is drawn for text 13 pixels high and everything grows in proportion. For 19.5 the
  // scale is 1.5, so the client area of 657 by 337 becomes 985.5 by 505.5, rounded to 986 by 506.
  const double scale = textHeight / 13.0;
  const auto at = [scale](int left, int top, int width, int height) {
    // Left, top, width and height are each rounded by themselves, not the right and bottom edges.
    // The rectangles are compared exactly, so the form has to round in the same way: at 1.5, Edit1
    // has left 408 and width 469.5, rounded to 470.
    return QRect(qRound(left * scale), qRound(top * scale), qRound(width * scale),
                 qRound(height * scale));
  };
  ScriptedDialogs dialogs;
  TForm1 form(dialogs, textHeight);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  // The design's size at start, and no smaller; larger gives the picture room.
  const QSize client = at(0, 0, 657, 337).size();
  QCOMPARE(form.size(), client);
  QCOMPARE(form.minimumSize(), client);
  QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  // The place on the screen is the same in each row: it is not scaled with the text.
  QCOMPARE(form.pos(), QPoint(284, 270));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);

  const std::map<QWidget*, QRect> controls = {
      {form.Memo1, at(8, 8, 201, 177)},      {form.Edit1, at(272, 32, 313, 21)},
      {form.Button4, at(592, 32, 49, 25)},   {form.Edit4, at(272, 64, 313, 21)},
      {form.Button6, at(592, 64, 49, 25)},   {form.CheckBox1, at(272, 96, 17, 17)},
      {form.ComboBox1, at(344, 94, 97, 21)}, {form.Edit2, at(512, 94, 73, 21)},
      {form.Button1, at(400, 120, 73, 25)},  {form.Image1, at(8, 192, 641, 137)}};
  for (const auto& [control, rect] : controls) {
    QVERIFY2(control->geometry() == rect, qPrintable(control->objectName()));
  }
  // Resized, the picture takes what the window gained, the other controls stay; back at the
  // design's size, so is the picture.
  std::map<QWidget*, QRect> designed;
  // Direct children only, so the inner widgets of a control, such as the log's viewport, are left
  // out. Unlike the table above, this takes in the labels and the progress bar too, at the places
  // they were given at start.
  for (QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    designed[control] = control->geometry();
  // Each gain is added to the design's size, not to the size before it. A gain of 333 by 120 makes
  // the picture 974 by 257 at scale 1. The last one is zero and so checks the way back, where a
  // layout that added up differences could have drifted.
  for (const QSize& gain : {QSize(1, 0), QSize(0, 1), QSize(2, 2), QSize(333, 120), QSize(0, 0)}) {
    form.resize(client + gain);
    QCOMPARE(form.size(), client + gain);
    for (const auto& [control, rect] : designed) {
      const QRect expected =
          control == form.Image1 ? QRect(rect.topLeft(), rect.size() + gain) : rect;
      QVERIFY2(control->geometry() == expected, qPrintable(control->objectName()));
    }
  }
  // Asks for one pixel less each way; the minimum size holds, so the window stays at the design's
  // size.
  form.resize(client - QSize(1, 1));
  QCOMPARE(form.size(), client);
  // Labels grow to their text when the font is wider than the design's; the
  // right-aligned one keeps its right edge. One that would come nearer its control than 6
  // design pixels ends that far before it.
  const QRect label1 = at(224, 32, 38, 13);
  const QRect label5 = at(224, 66, 32, 13);
  const QRect label2 = at(224, 96, 33, 13);
  for (const auto& [label, rect, control] :
       {std::tuple{form.Label1, label1, form.Edit1}, std::tuple{form.Label5, label5, form.Edit4}}) {
    // At scale 1 Label1 must end by 272 - 6 = 266. Its design place runs from 224 to 262, so a
    // text up to 42 pixels wide stays at 224. One of 50 pixels has to start at 216 to end at 266,
    // and the check on x is left out for it.
    const int clear = control->x() - qRound(6 * scale);
    QVERIFY2(label->x() + label->width() <= clear, qPrintable(label->text()));
    if (label->x() + label->width() != clear) QCOMPARE(label->x(), rect.x());
    QCOMPARE(label->y(), rect.y());
    QVERIFY(label->width() >= rect.width());
  }
  // The right edge is what is compared for a right-aligned label, since its left edge moves with
  // the width of the text. Both sides use QRect::right(), which is left + width - 1, here 224 + 33
  // - 1 = 256 at scale 1.
  QCOMPARE(form.Label2->geometry().right(), label2.right());
  QCOMPARE(form.Label2->y(), label2.y());
  QVERIFY(form.Label2->width() >= label2.width());
  // Format and Machine are right-aligned before their controls, as Loader is: a wider text
  // grows away from the control, not into it.
  const QRect label3 = at(301, 96, 36, 13);
  const QRect label4 = at(464, 96, 41, 13);
  for (const auto& [label, rect] :
       {std::pair{form.Label3, label3}, std::pair{form.Label4, label4}}) {
    QVERIFY(label->alignment() & Qt::AlignRight);
    QCOMPARE(label->geometry().right(), rect.right());
    QCOMPARE(label->y(), rect.y());
    QVERIFY(label->width() >= rect.width());
  }
  QVERIFY(form.Label3->geometry().right() < form.ComboBox1->x());
  QVERIFY(form.Label4->geometry().right() < form.Edit2->x());
  QVERIFY(form.ComboBox1->geometry().right() < form.Label4->x());
  for (QLabel* label : {form.Label1, form.Label5, form.Label2, form.Label3, form.Label4}) {
    // The '&' marks the access key and is not drawn, so it is taken out before measuring:
    // "Fo&rmat" needs the width of "Format".
    const QString shown = QString(label->text()).remove(QLatin1Char('&'));
    QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(shown),
             qPrintable(label->text()));
  }
}

void MainFormTest::dialogs_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("answer");  // empty: the user cancels
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("output");

  const QString chosen = QDir::toNativeSeparators(QStringLiteral("/fw/main.mbn"));
  const QString picked = QDir::toNativeSeparators(QStringLiteral("/out/picked.bin"));
  // The format's ending is added to the whole input name and does not replace the one it has:
  // main.mbn gives main.mbn.raw. The next row shows that the chosen name need not exist.
  QTest::newRow("input chosen") << "Button4" << chosen << chosen << chosen + ".raw";
  QTest::newRow("missing input name chosen")
      << "Button4" << chosen + ".missing" << chosen + ".missing" << chosen + ".missing.raw";
  QTest::newRow("input cancelled") << "Button4" << QString() << "typed.mbn"
                                   << "typed.out";
  QTest::newRow("output chosen") << "Button6" << picked << "typed.mbn" << picked;
  QTest::newRow("output cancelled") << "Button6" << QString() << "typed.mbn"
                                    << "typed.out";
}

void MainFormTest::dialogs() {
  QFETCH(QString, button);
  QFETCH(QString, answer);
  QFETCH(QString, input);
  QFETCH(QString, output);
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.Edit1->setText(QStringLiteral("typed.mbn"));
  form.Edit4->setText(QStringLiteral("typed.out"));
  // An empty answer is not pushed. The queue then stays empty and choose() returns nothing, which
  // is how a cancel looks to the form; pushing the empty string would be a choice of an empty
  // path.
  if (!answer.isEmpty()) dialogs.answers.push_back(answer);

  // The form is not shown here: click() runs the button's handler on a hidden window as well. The
  // button is found by its object name, as the rows give it.
  form.findChild<QPushButton*>(button)->click();

  QCOMPARE(form.Edit1->text(), input);
  QCOMPARE(form.Edit4->text(), output);
  QCOMPARE(dialogs.requests.size(), std::size_t{1});
  const FileDialogRequest& request = dialogs.requests.front();
  if (button == QLatin1String("Button4")) {
    QCOMPARE(request.kind, FileDialogKind::Open);
    QCOMPARE(request.title, QStringLiteral("Select your flash-file"));
    QCOMPARE(request.filterLabel, QStringLiteral("Flash-files (*.mbn, *.bin)"));
  } else {
    QCOMPARE(request.kind, FileDialogKind::Save);
    QCOMPARE(request.title, QStringLiteral("Select a output flash-file"));
    QCOMPARE(request.filterLabel, QStringLiteral("Flash-file (*.mbn,*.bin)"));
  }
}

void MainFormTest::enterAndSpacePressFocusedButtons() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));

  // dialogsAfter is the running total of dialogs, not the number for one press. The first three
  // presses raise it to 1, 2 and 3; from then on Enter in the fields, the check box and the list
  // has to leave it at 3.
  const struct {
    QWidget* focus;
    Qt::Key key;
    std::size_t dialogsAfter;
  } presses[] = {
      {form.Button4, Qt::Key_Return, 1},   {form.Button6, Qt::Key_Enter, 2},
      {form.Button4, Qt::Key_Space, 3},    {form.Edit1, Qt::Key_Return, 3},
      {form.Edit4, Qt::Key_Enter, 3},      {form.CheckBox1, Qt::Key_Return, 3},
      {form.ComboBox1, Qt::Key_Return, 3},
  };
  for (const auto& press : presses) {
    press.focus->setFocus();
    QTest::keyClick(QApplication::focusWidget(), press.key);
    QCOMPARE(dialogs.requests.size(), press.dialogsAfter);
  }
  QVERIFY(!form.CheckBox1->isChecked());

  // In the log, keys neither press a button nor change the run's lines.
  WriteLog(*form.Memo1, QStringLiteral("a line"));
  form.Memo1->setFocus();
  QTest::keyClicks(form.Memo1, QStringLiteral("ab"));
  QTest::keyClick(form.Memo1, Qt::Key_Return);
  QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("a line"));
  QCOMPARE(dialogs.requests.size(), std::size_t{3});

  // Enter on Process starts a run: the empty Flashfile field ends it in the box.
  BoxAnswerer box;
  form.Button1->setFocus();
  // The key press is handed over as the action that starts the run. The answerer is already
  // ticking by then, or the error box would wait for a click that never comes.
  QVERIFY(drelvik::testing::runAndWait(
      form, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }));
  QCOMPARE(box.boxes, 1);
  QCOMPARE(logLines(form), QStringList{QStringLiteral("Reading BABE header...")});
}

void MainFormTest::newLinesComeIntoSight() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Thirty lines are more than the log can show at once, so its top and its end cannot both be in
  // sight. They take the indexes 0 to 29, and the line "last" gets index 30.
  for (int i = 0; i < 30; ++i) WriteLog(*form.Memo1, QStringLiteral("line %1").arg(i));
  // The user looks at the top; the next line brings the view back down.
  form.Memo1->scrollToTop();
  QCOMPARE(form.Memo1->firstLineInSight(), std::size_t{0});
  WriteLog(*form.Memo1, QStringLiteral("last"));

  QCOMPARE(logLines(form).size(), 31);
  QCOMPARE(logLines(form).last(), QStringLiteral("last"));
  QVERIFY(form.Memo1->firstLineInSight() > 0);
  QCOMPARE(form.Memo1->lastLineInSight(), std::size_t{30});
}

void MainFormTest::flashRunLogsWhatTheEngineLogs() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("fw.mbn"));
  // The second block lies at a lower address than the first, so this run does not depend on blocks
  // that come in rising order.
  writeFile(input, drelvik::testing::flashFile({{0x100, drelvik::testing::pattern(48, 2), {}},
                                                {0x20, drelvik::testing::pattern(16, 9), {}}}));
  const QString output = nativePath(dir, QStringLiteral("fw.mbn.raw"));

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  QVERIFY(drelvik::testing::runAndWait(form));
  const QStringList windowLines = logLines(form);
  // Read now, because runEngine below writes to the same path. Taken later, the comparison would
  // be of the engine's file with itself.
  const QByteArray windowImage = readFile(output);

  const EngineResult engine =
      runEngine({input.toStdString(), output.toStdString(), ProcessMode::Flash});
  QVERIFY(engine.errorText.isEmpty());
  QCOMPARE(windowLines, engine.lines);
  QVERIFY(windowLines.contains(QStringLiteral("Header type: Flash")));
  QVERIFY(!windowImage.isEmpty());
  QCOMPARE(windowImage, readFile(output));
  // The last line is in sight, and the bar is full.
  QCOMPARE(form.Memo1->lastLineInSight(), form.Memo1->lineCount() - 1);
  // A finished run leaves the bar full; it goes back to 0 after a cancelled one, as
  // heldRunPaintsShowsProgressAndCancels checks.
  QCOMPARE(form.ProgressBar1->value(), form::kProgressSteps);
  QCOMPARE(form.Memo1->lineText(form.Memo1->lineCount() - 1), windowLines.last());
}

void MainFormTest::loaderRunWritesBesideChosenInput() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("main.mbn"));
  writeFile(input, drelvik::testing::loaderFile(40, 200));

  ScriptedDialogs dialogs;
  // The answers are in click order: this one is for Button6, the next for Button4. Choosing the
  // input afterwards has to replace the Output picked first, so nothing may be written to
  // elsewhere.bin and Output becomes main.mbn.raw.
  dialogs.answers.push_back(nativePath(dir, QStringLiteral("elsewhere.bin")));
  dialogs.answers.push_back(input);
  TForm1 form(dialogs);
  form.show();
  form.Button6->click();
  form.Button4->click();
  QCOMPARE(form.Edit4->text(), input + QStringLiteral(".raw"));
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  QVERIFY(form.CheckBox1->isChecked());

  QVERIFY(drelvik::testing::runAndWait(form));
  const QStringList windowLines = logLines(form);
  // The part's name goes in before the last ending of Output: main.mbn.raw gives
  // main.mbn_PROLOGUE.raw and main.mbn_PAYLOAD.raw.
  const QString prologue = nativePath(dir, QStringLiteral("main.mbn_PROLOGUE.raw"));
  const QString payload = nativePath(dir, QStringLiteral("main.mbn_PAYLOAD.raw"));
  const QByteArray windowPrologue = readFile(prologue);
  const QByteArray windowPayload = readFile(payload);
  QVERIFY(QFile::exists(prologue));
  QVERIFY(QFile::exists(payload));
  // Between them the two files hold the 200 bytes asked of loaderFile, so no byte is lost or
  // written twice where the image is divided.
  QCOMPARE(windowPrologue.size() + windowPayload.size(), 200);

  const EngineResult engine =
      runEngine({input.toStdString(), (input + ".raw").toStdString(), ProcessMode::Loader});
  QVERIFY(engine.errorText.isEmpty());
  QCOMPARE(windowLines, engine.lines);
  QVERIFY(windowLines.contains(QStringLiteral("Header type: Loader")));
  QCOMPARE(windowPrologue, readFile(prologue));
  QCOMPARE(windowPayload, readFile(payload));
}

void MainFormTest::requestIsReadAfterCatchingUp() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("late.mbn"));
  writeFile(input, drelvik::testing::loaderFile(8, 24));
  const QString output = nativePath(dir, QStringLiteral("late.out"));

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  form.Edit1->setText(nativePath(dir, QStringLiteral("not-there.mbn")));
  form.Edit4->setText(output);
  // Typed while the run catches up: the run must see these, not the fields' earlier state.
  QMetaObject::invokeMethod(form.Edit1, "setText", Qt::QueuedConnection, Q_ARG(QString, input));
  QMetaObject::invokeMethod(form.CheckBox1, "setChecked", Qt::QueuedConnection, Q_ARG(bool, true));
  BoxAnswerer box;
  QVERIFY(drelvik::testing::runAndWait(form));

  QCOMPARE(box.boxes, 0);
  QVERIFY(logLines(form).contains(QStringLiteral("Header type: Loader")));
  const std::string expected = loaderOutputPaths(output.toStdString()).payload;
  QVERIFY(QFile::exists(QString::fromStdString(expected)));
}

// The format and machine chosen while the run catches up count, as the fields' texts do.
void MainFormTest::choicesAreReadAfterCatchingUp() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("late.mbn"));
  writeFile(input, drelvik::testing::flashFile({{0x100, drelvik::testing::pattern(32), {}}}));
  const QString output = nativePath(dir, QStringLiteral("late.out"));

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  // Both changes are queued, in this order: the format first, which enables Machine, then its
  // text. A run that read the format at the click would write a raw image, without the ELF mark
  // checked below.
  QMetaObject::invokeMethod(form.ComboBox1, "setCurrentIndex", Qt::QueuedConnection,
                            Q_ARG(int, static_cast<int>(ImageFormat::Elf)));
  QMetaObject::invokeMethod(form.Edit2, "setText", Qt::QueuedConnection,
                            Q_ARG(QString, QStringLiteral("arm")));
  BoxAnswerer box;
  QVERIFY(drelvik::testing::runAndWait(form));

  QCOMPARE(box.boxes, 0);
  const QByteArray written = readFile(output);
  // The literal is in two pieces because a hex escape takes in as many hex digits as follow it:
  // written in one, the E of ELF would be read as part of the escape.
  QVERIFY(
      written.startsWith("\x7f"
                         "ELF"));
  // e_machine, little-endian at offset 18: 40 for arm.
  QCOMPARE(written.mid(18, 2), QByteArray("\x28\x00", 2));
}

void MainFormTest::pressDuringRunIsHeldBack() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("fw.mbn"));
  writeFile(input, drelvik::testing::flashFile({{0, drelvik::testing::pattern(32), {}}}));
  const QString output = nativePath(dir, QStringLiteral("fw.raw"));

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  // A second press already queued when the run starts is delivered during its catch-up.
  QMetaObject::invokeMethod(form.Button1, "click", Qt::QueuedConnection);
  QMetaObject::invokeMethod(form.Button1, "click", Qt::QueuedConnection);
  QVERIFY(drelvik::testing::runAndWait(form));

  const EngineResult engine =
      runEngine({input.toStdString(), output.toStdString(), ProcessMode::Flash});
  QCOMPARE(logLines(form), engine.lines);
  // Nothing is left over to start another run later.
  QCoreApplication::processEvents();
  QCOMPARE(logLines(form), engine.lines);

  // After the run, Process works again.
  form.Memo1->setPlainText(QStringLiteral("old"));
  QVERIFY(drelvik::testing::runAndWait(form));
  QCOMPARE(logLines(form), engine.lines);
}

void MainFormTest::errorBoxForMissingInput_data() {
  QTest::addColumn<QString>("input");
  QTest::newRow("empty Flashfile field") << QString();
  QTest::newRow("missing file") << QStringLiteral("no-such-file.mbn");
}

void MainFormTest::errorBoxForMissingInput() {
  QFETCH(QString, input);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The empty row is left as it is: joined to the folder, an empty name would give the path of the
  // folder itself and a different error.
  if (!input.isEmpty()) input = nativePath(dir, input);

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  form.Edit1->setText(input);
  form.Edit4->setText(nativePath(dir, QStringLiteral("out.raw")));
  BoxAnswerer box;
  QVERIFY(drelvik::testing::runAndWait(form));

  // The expected text comes from the engine on the same paths. It holds the system's own reason
  // for the failure, whose wording differs between systems, so it is not spelled out here.
  const EngineResult engine = runEngine(
      {input.toStdString(), nativePath(dir, "out.raw").toStdString(), ProcessMode::Flash});
  QVERIFY(!engine.errorText.isEmpty());
  QCOMPARE(box.boxes, 1);
  QCOMPARE(box.title, QStringLiteral("Drelvik"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
  QCOMPARE(box.text, engine.errorText);
  // The system's reason ends in a letter: exactly one full stop follows it.
  QVERIFY(box.text.endsWith(QLatin1Char('.')) && !box.text.endsWith(QLatin1String("..")));
  // The window goes on and the log keeps the interrupted run's lines.
  QCOMPARE(logLines(form), QStringList{QStringLiteral("Reading BABE header...")});
  QVERIFY(form.isVisible());
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.raw"))));
}

void MainFormTest::fullStopRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  for (const auto& [name, message, shown] : drelvik::testing::kErrorBoxCases) {
    QTest::newRow(name) << QString::fromUtf8(message) << QString::fromUtf8(shown);
  }
}

// What the box shows for an error with `message` that leaves a handler.
void MainFormTest::fullStopRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QStringList boxes;
  // Needs no window: the first function stands for a handler that fails, the second for the box
  // that would show the text. Collecting the texts in a list checks that exactly one is shown, not
  // just that the right one is among them.
  runShowingErrors([&message] { throw RunError(message.toStdString()); },
                   [&boxes](const std::string& text) { boxes << QString::fromStdString(text); });
  QCOMPARE(boxes, QStringList{shown});
}

void MainFormTest::loaderLabelLeavesTheBoxAlone() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Single and double clicks are both tried: the label must neither switch the box nor take the
  // focus from Process.
  QTest::mouseClick(form.Label2, Qt::LeftButton);
  QTest::mouseDClick(form.Label2, Qt::LeftButton);
  QVERIFY(!form.CheckBox1->isChecked());
  QCOMPARE(QApplication::focusWidget(), form.Button1);
  // The same click on the box itself does switch it.
  QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  QVERIFY(form.CheckBox1->isChecked());
}

// Alt with each label's access key gives its control the focus; the Loader box takes the focus
// and stays as it is, a disabled control is not given it; Alt+P presses Process.
void MainFormTest::accessKeysTakeTheFocusToTheirControls() {
  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.Edit1->setText(QStringLiteral("fw.mbn"));
  // The entries build on one another, each starting from the focus the one before it left. M is
  // pressed with the list focused and must leave it there, as Machine is disabled; Z belongs to no
  // control and must do the same. The last F then moves the focus away again.
  const std::pair<Qt::Key, QWidget*> keys[] = {
      {Qt::Key_F, form.Edit1},     {Qt::Key_O, form.Edit4},     {Qt::Key_L, form.CheckBox1},
      {Qt::Key_R, form.ComboBox1}, {Qt::Key_M, form.ComboBox1},  // Machine is disabled for Raw
      {Qt::Key_Z, form.ComboBox1}, {Qt::Key_F, form.Edit1},
  };
  for (const auto& [key, focus] : keys) {
    QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), focus);
  }
  QVERIFY(!form.CheckBox1->isChecked());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
  QCOMPARE(form.Edit1->selectedText(), QStringLiteral("fw.mbn"));  // as Tab selects it
  chooseFormat(form, ImageFormat::Elf);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), form.Edit2);

  // With no input the run ends at once in the box, so the access key can be checked without a file
  // on disk.
  form.Edit1->clear();
  BoxAnswerer box;
  // The access key clicks the button a moment later, as a click is shown.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
  QTRY_COMPARE(box.boxes, 1);
  QVERIFY(drelvik::testing::waitForRunEnd(form));
  QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Reading BABE header..."));
  QVERIFY(!form.CheckBox1->isChecked());
}

// The Format list, Loader, Machine and Output as a user goes through them: Output's ending
// follows the format shown, a name of the user's own stays, Loader shows Raw and takes no
// choice until it is left, Machine is ELF's alone and keeps its text.
void MainFormTest::formatListMachineAndOutputEnding() {
  ScriptedDialogs dialogs;
  const QString chosen = QDir::toNativeSeparators(QStringLiteral("/fw/main.mbn"));
  dialogs.answers.push_back(chosen);
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  const QString start = form.Edit4->text();

  // One step of a single session: `act` is done, then the four values are what the window has to
  // show. The steps share one form, each going on from the state the last one left, so they cannot
  // be reordered or taken out alone.
  struct Step {
    const char* what;
    std::function<void()> act;
    QString output;
    QString shown;
    bool listEnabled;
    bool machineEnabled;
  };
  // Gives back a function and does not type at once: the text has to go in when its step's turn
  // comes, not while the table is being built.
  const auto typeOutput = [&form](const char* text) {
    return [&form, text] { form.Edit4->setText(QString::fromLatin1(text)); };
  };
  const auto choose = [&form](ImageFormat format) {
    return [&form, format] { chooseFormat(form, format); };
  };
  const auto clickLoader = [&form] { QTest::mouseClick(form.CheckBox1, Qt::LeftButton); };
  // Output's ending is swapped when it is that of the format shown until then. So main.mbn.elf
  // becomes .hex, then .srec, then .raw while Loader is on, and .srec again when it is left. The
  // start name ends in .bin, which is no format's ending, and stays.
  const std::vector<Step> steps = {
      {"start", [] {}, start, "Raw", true, false},
      {"ELF: the default Output, no ending of a format, stays", choose(ImageFormat::Elf), start,
       "ELF", true, true},
      {"machine typed, input chosen: its path + .elf",
       [&form] {
         // Machine can be typed in because the step before chose ELF. The click after it uses the
         // one scripted answer, so a later step that opened a dialog would get a cancel.
         QTest::keyClicks(form.Edit2, QStringLiteral("arm"));
         form.Button4->click();
       },
       chosen + ".elf", "ELF", true, true},
      {"Intel HEX", choose(ImageFormat::IntelHex), chosen + ".hex", "Intel HEX", true, false},
      {"S-record", choose(ImageFormat::SRecord), chosen + ".srec", "S-record", true, false},
      {"Loader: Raw, the list locked", clickLoader, chosen + ".raw", "Raw", false, false},
      {"Loader left: the choice back", clickLoader, chosen + ".srec", "S-record", true, false},
      {"a key in the list", [&form] { QTest::keyClick(form.ComboBox1, Qt::Key_Up); },
       chosen + ".hex", "Intel HEX", true, false},
      {"a name of the user's own stays",
       [&form, typeOutput] {
         typeOutput("mine.bin")();
         chooseFormat(form, ImageFormat::Raw);
       },
       "mine.bin", "Raw", true, false},
      {"an Output that is the ending alone stays",
       [&form, typeOutput] {
         // Raw is the format shown at this point, so ".raw" is its ending, but with no name before
         // it there is nothing for a new ending to follow, and it stays.
         typeOutput(".raw")();
         chooseFormat(form, ImageFormat::Elf);
       },
       ".raw", "ELF", true, true},
      {"one character before the ending follows",
       [&form, typeOutput] {
         // The step before left ELF chosen, so "a.elf" carries the ending of the format shown. One
         // character before it is enough for the ending to be changed.
         typeOutput("a.elf")();
         chooseFormat(form, ImageFormat::SRecord);
       },
       "a.srec", "S-record", true, false},
      {"an ending inside the name stays",
       [&form, typeOutput] {
         // S-record is shown now and its ending is in the text, but not at its end, so the name
         // counts as the user's own.
         typeOutput("a.srec.bin")();
         chooseFormat(form, ImageFormat::Raw);
       },
       "a.srec.bin", "Raw", true, false},
      {"the same format chosen again", choose(ImageFormat::Raw), "a.srec.bin", "Raw", true, false},
  };
  for (const Step& step : steps) {
    step.act();
    QVERIFY2(form.Edit4->text() == step.output,
             qPrintable(QStringLiteral("%1: Output %2").arg(step.what, form.Edit4->text())));
    QVERIFY2(form.ComboBox1->currentText() == step.shown, step.what);
    QVERIFY2(form.ComboBox1->isEnabled() == step.listEnabled, step.what);
    QVERIFY2(form.Edit2->isEnabled() == step.machineEnabled, step.what);
    // Machine is empty in the first two steps, the ones that expect the start Output, and holds
    // "arm" from the third on. It must keep that text in the steps where it is disabled too, so
    // that returning to ELF brings it back.
    QVERIFY2(form.Edit2->text() == (step.output == start ? QString() : QStringLiteral("arm")),
             step.what);
  }
  QCOMPARE(form.Edit1->text(), chosen);
}

// Every format run from the window writes what drelvik-cli writes for the same file and
// choices, byte for byte, with the same log and error text: generated files, well-formed and
// damaged, flash and loader, and ELF with a machine's name, number and the largest number.
void MainFormTest::eachFormatWritesWhatDrelvikCliWrites() {
  const std::vector<drelvik::testing::WindowFormatCase> cases =
      drelvik::testing::windowFormatCases();
  const std::vector<drelvik::testing::GeneratedFile> files = drelvik::testing::windowRunFiles(36);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Inputs have a folder of their own, so that the outputs folder holds nothing but what a run
  // wrote and can be compared and emptied as a whole.
  const QString inputs = dir.filePath(QStringLiteral("in"));
  const QString outputs = dir.filePath(QStringLiteral("out"));
  QVERIFY(QDir().mkpath(inputs) && QDir().mkpath(outputs));

  ScriptedDialogs dialogs;
  int loaderRuns = 0;
  int flashRuns = 0;
  for (const auto& file : files) {
    const QString input = QDir(inputs).filePath(QString::fromStdString(file.name) + ".mbn");
    writeFile(input, file.bytes);
    for (const drelvik::testing::WindowFormatCase& c : cases) {
      const QString trace = QString::fromStdString(file.name) + " / " + c.name;
      TForm1 form(dialogs);
      // The order is a user's: ELF first to open Machine for typing, then the case's own format,
      // with Machine's text staying behind. Loader comes last because it locks the list.
      chooseFormat(form, ImageFormat::Elf);
      form.Edit2->setText(QString::fromLatin1(c.machine));
      chooseFormat(form, c.format);
      if (file.loader) QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
      // Named after the format shown, for example "fwIntel HEX" with its blank, or "fwRaw" for a
      // loader run. Window and command get the very same path, so paths in a log or an error text
      // cannot make a difference.
      const QString output = QDir(outputs).filePath("fw" + form.ComboBox1->currentText());
      form.Edit1->setText(input);
      form.Edit4->setText(output);
      BoxAnswerer box;
      QVERIFY(drelvik::testing::runAndWait(form));
      const std::map<std::string, QByteArray> windowFiles = filesIn(outputs);
      const QStringList windowLines = logLines(form);
      // Emptied after the window's files are in memory and before the command runs, so that each
      // side is judged by its own files.
      emptyFolder(outputs);

      // For a loader file the case's format flags are left out, to match the window, where Loader
      // shows Raw and the chosen format does not count.
      std::vector<std::string> args =
          file.loader ? std::vector<std::string>{"--loader"} : c.cliFlags;
      args.push_back(input.toStdString());
      args.push_back(output.toStdString());
      const drelvik::testing::ChildResult cli =
          drelvik::testing::runChild(DRELVIK_CLI_PATH, args, outputs.toStdString());
      const std::map<std::string, QByteArray> cliFiles = filesIn(outputs);
      emptyFolder(outputs);

      // A refused or damaged input may end in 1. Another exit code, as from a crash, fails here
      // before the outputs are compared.
      QVERIFY2(cli.exitCode == 0 || cli.exitCode == 1, qPrintable(trace));
      QVERIFY2(windowFiles == cliFiles, qPrintable(trace));
      QVERIFY2(windowLines == linesOf(cli.out), qPrintable(trace));
      const QStringList cliErrors = linesOf(cli.err);
      // The answerer handles one box at most, so this also means that the command may print one
      // line of error at most, and none when the window showed no box.
      QVERIFY2(box.boxes == cliErrors.size(), qPrintable(trace));
      if (box.boxes > 0) QVERIFY2(box.text == cliErrors.front(), qPrintable(trace));
      // Counts a run by what it wrote and not by its outcome; damaged files may leave nothing
      // behind.
      if (!windowFiles.empty()) ++(file.loader ? loaderRuns : flashRuns);
    }
  }
  // The generated files hold enough of both kinds that wrote something.
  QVERIFY2(flashRuns >= 100, qPrintable(QString::number(flashRuns)));
  QVERIFY2(loaderRuns >= 16, qPrintable(QString::number(loaderRuns)));
  qInfo("runs that wrote outputs: %d flash, %d loader", flashRuns, loaderRuns);
}

void MainFormTest::refusedChoiceShowsTheBoxAndWritesNothing_data() {
  QTest::addColumn<QString>("machine");
  QTest::newRow("an unknown name") << "vax11";
  // The machine field of an ELF header has 16 bits, so 65535 is the largest number. Cut to 16
  // bits, 65536 would turn into 0 and 65537 into 1, both of which fit; the rows check that they
  // are refused and not cut.
  QTest::newRow("one past the largest number") << "65536";
  QTest::newRow("two past it") << "65537";
  // The blank is not trimmed away: " arm" is another name than "arm", and an unknown one.
  QTest::newRow("a name with a blank typed before it") << " arm";
}

// A choice the run refuses: the box shows the run's own text for it, as it shows errors,
// the log holds nothing of a run, and what Output names is left as it was.
void MainFormTest::refusedChoiceShowsTheBoxAndWritesNothing() {
  QFETCH(QString, machine);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = nativePath(dir, QStringLiteral("fw.mbn"));
  writeFile(input, drelvik::testing::flashFile({{0, drelvik::testing::pattern(64), {}}}));
  const QString output = nativePath(dir, QStringLiteral("fw.mbn.elf"));
  const Bytes old(10, 0x5A);
  // The earlier output gives the run something to spoil: opening the file for writing before the
  // choices are checked would empty it, and the last check would show that.
  writeFile(output, old);

  std::string refusal;
  // Asks the rule itself for its text, so the test follows a change of wording. Should
  // applyChoices accept the machine, `refusal` stays empty and the test stops at the check below.
  try {
    RunOptions options;
    applyChoices({ProcessMode::Flash, std::string("elf"), machine.toStdString(), std::nullopt},
                 options);
  } catch (const ChoiceError& error) {
    refusal = error.what();
  }
  QVERIFY(!refusal.empty());
  const drelvik::testing::ChildResult cli =
      drelvik::testing::runChild(DRELVIK_CLI_PATH,
                                 {"--format", "elf", "--machine", machine.toStdString(),
                                  input.toStdString(), output.toStdString()},
                                 dir.path().toStdString());
  // The command puts its own name before the text, while the box passes it through errorBoxText.
  // value(0) gives an empty string when nothing was printed, so that case is a failed comparison
  // and not a read past the end.
  QCOMPARE(linesOf(cli.err).value(0), QString::fromStdString("drelvik-cli: " + refusal));

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  // Stands in for an earlier run's lines, which a refused run has to clear as well: the log is
  // expected to be empty, not to keep this text.
  form.Memo1->setPlainText(QStringLiteral("an earlier run"));
  chooseFormat(form, ImageFormat::Elf);
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  form.Edit2->setText(machine);
  BoxAnswerer box;
  QVERIFY(drelvik::testing::runAndWait(form));

  QCOMPARE(box.boxes, 1);
  QCOMPARE(box.title, QStringLiteral("Drelvik"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.text, QString::fromStdString(errorBoxText(refusal)));
  QCOMPARE(logLines(form), QStringList());
  // The full list of names, hidden ones too, so a temporary file left beside the output would fail
  // the test.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
           (QStringList{"fw.mbn", "fw.mbn.elf"}));
  QCOMPARE(readFile(output), QByteArray(reinterpret_cast<const char*>(old.data()), 10));
}

void MainFormTest::noDisplayIsNamed_data() {
  QTest::addColumn<QStringList>("environment");  // NAME=value pairs that are set
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("refused");
  QTest::newRow("nothing set") << QStringList() << QStringList() << true;
  QTest::newRow("empty DISPLAY") << QStringList{"DISPLAY="} << QStringList() << true;
  QTest::newRow("X display") << QStringList{"DISPLAY=:0"} << QStringList() << false;
  QTest::newRow("Wayland") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList() << false;
  QTest::newRow("platform chosen") << QStringList{"QT_QPA_PLATFORM=vnc"} << QStringList() << false;
  QTest::newRow("platform argument") << QStringList() << QStringList{"-platform", "vnc"} << false;
  // "-platformtheme" begins with "-platform" but chooses no platform, so an argument has to match
  // in full, not by its start.
  QTest::newRow("platform theme only")
      << QStringList() << QStringList{"-platformtheme", "gtk3"} << true;
}

void MainFormTest::noDisplayIsNamed() {
  QFETCH(QStringList, environment);
  QFETCH(QStringList, arguments);
  QFETCH(bool, refused);
  std::map<std::string, std::string> variables;
  for (const QString& pair : environment) {
    // Split at the first '=': "DISPLAY=:0" gives DISPLAY and ":0". "DISPLAY=" gives a variable
    // that is set but empty, which is not the same as one missing from the map, though both rows
    // are refused.
    variables[pair.section('=', 0, 0).toStdString()] = pair.section('=', 1).toStdString();
  }
  std::vector<std::string> storage = {"drelvik"};
  for (const QString& argument : arguments) storage.push_back(argument.toStdString());
  // Built after `storage` is complete. The pointers lead into its strings, and adding another one
  // could move them and leave the earlier pointers dangling.
  std::vector<const char*> argv;
  for (const std::string& argument : storage) argv.push_back(argument.c_str());

  const std::string message =
      missingDisplayMessage(int(argv.size()), argv.data(), [&variables](const char* name) {
        // Looks in the row's map instead of the real environment, so the result does not depend on
        // where the tests run. Null means not set, as with getenv; the pointers stay valid because
        // the map is not changed during the call.
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
      });
#ifdef Q_OS_LINUX
  QCOMPARE(!message.empty(), refused);
  if (refused) {
    QVERIFY(message.find("No display found") != std::string::npos);
    QVERIFY(message.find("xvfb-run") != std::string::npos);
  }
#else
  Q_UNUSED(refused);
  QVERIFY(message.empty());
#endif
}

void MainFormTest::applicationNameAndIcon() {
  // Sets the name and icon for the whole application, so they stay set for the tests declared
  // after this one.
  configureApplication();
  QCOMPARE(QApplication::applicationName(), QStringLiteral("Drelvik"));
  QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Drelvik"));
  const QIcon icon = QApplication::windowIcon();
  QVERIFY(!icon.isNull());
  for (const int size : {16, 32, 48, 256}) {
    const QPixmap pixmap = icon.pixmap(QSize(size, size));
    // An icon may give back a picture smaller than asked for when it has none that large, so the
    // exact size shows that each of these, up to 256, is really covered.
    QCOMPARE(pixmap.size(), QSize(size, size));
  }
}

// The files in `folder` with their bytes, as they stood before a held run: the input and
// the output that was there.
// The bar's position for bytes done of a total: both windows show it.
void MainFormTest::progressPositions() {
  // With a total of 2^63, multiplying the bytes done by the number of steps would overflow 64
  // bits. The half of it must still give 500.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 63U;
  // Positions are rounded down: 1 of 3 gives 333, and one byte short of the huge total gives 999,
  // so the bar is full at the end and not before. A total of 0 gives 0 without a division, and
  // more done than the total stays at full.
  const struct {
    std::uint64_t done, total;
    int position;
  } cases[] = {
      {0, 0, 0},
      {0, 1000, 0},
      {1, 1000, 1},
      {2, 1000, 2},
      {999, 1000, 999},
      {1000, 1000, form::kProgressSteps},
      {1001, 1000, form::kProgressSteps},
      {1002, 1000, form::kProgressSteps},
      {1, 3, 333},
      {kHuge / 2, kHuge, 500},
      {kHuge - 1, kHuge, 999},
      {kHuge, kHuge, form::kProgressSteps},
  };
  for (const auto& c : cases) {
    QCOMPARE(form::progressPosition(c.done, c.total), c.position);
  }
}

// Sets up the folder and hands back two things: through `output` the path to type into Output, and
// as its result each file with its bytes, input included. Comparing that with a later filesIn()
// shows in one step that nothing was added, changed or removed.
static std::map<std::string, QByteArray> beforeHeldRun(const QTemporaryDir& dir, bool loader,
                                                       QString& output) {
  const QString input = nativePath(dir, QStringLiteral("held.mbn"));
  writeFile(input, drelvik::testing::heldRunInput(loader));
  output = nativePath(dir, QStringLiteral("held.raw"));
  // Loader mode writes beside the input, under names made from Output's.
  const QString standing = loader ? nativePath(dir, QStringLiteral("held_PROLOGUE.raw")) : output;
  writeFile(standing, drelvik::testing::earlierOutput());
  return filesIn(dir.path());
}

// Returns as soon as the click has been handled and does not wait for the run. The gate has to
// exist before the call, or the reads would not stop. Loader is switched by a click, so the form
// must come in with the box clear.
static void startHeldRun(TForm1& form, const QString& input, const QString& output, bool loader) {
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  if (loader) QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
  form.Button1->click();
}

void MainFormTest::heldRunPaintsShowsProgressAndCancels_data() {
  QTest::addColumn<bool>("loader");
  QTest::newRow("flash") << false;
  QTest::newRow("loader") << true;
}

// A run held at its reads: the click has come back, the window paints and is resized, the
// bar moves as the reads go on, and Cancel ends the run with nothing written and the output
// that stood there as it was.
void MainFormTest::heldRunPaintsShowsProgressAndCancels() {
  QFETCH(bool, loader);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QString output;
  const std::map<std::string, QByteArray> before = beforeHeldRun(dir, loader, output);

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Taken before the run as the look of a bar at 0; later it is compared with the moved bar, to
  // show that the change is drawn and not just stored.
  const QImage emptyBar = form.ProgressBar1->grab().toImage();
  BoxAnswerer box;
  drelvik::testing::ReadGate gate;
  {
    // Were the run on the window's thread, the click would not come back while the gate is
    // shut: it is opened after the bound, and the test fails below.
    std::atomic<bool> back = false;
    // Declared after `back`, so it is destroyed before it, and its functions cannot be left with a
    // flag that is gone. The block ends right after the click, which keeps this release from
    // opening the gate in the rest of the test.
    const drelvik::testing::ReleaseWhen failsafe([&back] { return back.load(); },
                                                 [&back, &gate] {
                                                   if (!back) gate.open();
                                                 });
    startHeldRun(form, nativePath(dir, QStringLiteral("held.mbn")), output, loader);
    back = true;
  }
  // The click is back and the run is still going, so its work is not being done inside the
  // handler.
  QVERIFY(form.running());
  gate.waitForReads(1);
  QCOMPARE(form.Button1->text(), QStringLiteral("&Cancel"));
  QCOMPARE(form.ProgressBar1->value(), 0);

  const drelvik::testing::PaintCounter painted(form);
  // This only asks for a paint; it comes when events are handled, which the QTRY check does while
  // it waits.
  form.update();
  QTRY_VERIFY(painted.paints > 0);
  const int pictureWidth = form.Image1->width();
  form.resize(form.size() + QSize(60, 40));
  QTRY_COMPARE(form.Image1->width(), pictureWidth + 60);

  // One read let through each time the bar is looked at and has not moved: it moves before
  // the run is through, which then waits at its next read.
  QTRY_VERIFY_WITH_TIMEOUT(form.ProgressBar1->value() > 0 || (gate.letThrough(), false),
                           drelvik::testing::kRunEndBoundMs);
  QVERIFY(form.running());
  QVERIFY(form.ProgressBar1->value() < form::kProgressSteps);
  QVERIFY(form.ProgressBar1->grab().toImage() != emptyBar);

  // The same button, now reading Cancel, so this press asks for the end and starts no run. It
  // comes before the gate is opened: with the reads set free first, the run could finish and write
  // its output before the cancel arrived.
  form.Button1->click();
  gate.open();
  QVERIFY(drelvik::testing::waitForRunEnd(form));
  QCOMPARE(box.boxes, 0);
  QCOMPARE(logLines(form).value(logLines(form).size() - 1), QStringLiteral("Cancelled."));
  // Equal to the snapshot from before the run: no output, no leftover temporary file, and the
  // earlier output with its old bytes.
  QCOMPARE(filesIn(dir.path()), before);
  QCOMPARE(form.Button1->text(), QStringLiteral("&Process"));
  QCOMPARE(form.ProgressBar1->value(), 0);
  QVERIFY(form.Image1->picture() == nullptr);
}

// Closing the window during a run cancels the run and waits for its end: nothing written,
// the output that stood there as it was.
void MainFormTest::closingDuringARunCancelsItAndWaits() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QString output;
  const std::map<std::string, QByteArray> before = beforeHeldRun(dir, false, output);

  ScriptedDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  drelvik::testing::ReadGate gate;
  startHeldRun(form, nativePath(dir, QStringLiteral("held.mbn")), output, false);
  // Makes sure that the run has reached a read, so that the window is closed in the middle of it
  // and not before it has begun.
  gate.waitForReads(1);
  {
    // The reads go on once the window has asked for the cancel, while it waits.
    const drelvik::testing::ReleaseWhen opener([&form] { return form.cancelRequested(); },
                                               [&gate] { gate.open(); });
    QVERIFY(form.close());
  }
  // Checked straight after close(), with no waiting in between: the run must already be over when
  // the call returns.
  QVERIFY(!form.running());
  QVERIFY(!form.isVisible());
  QCOMPARE(filesIn(dir.path()), before);
}

// Supplies main() with a QApplication and runs the slots. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
