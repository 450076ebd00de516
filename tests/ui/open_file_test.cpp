// A file handed to the window from outside: named on drelvik's command line or dropped on it.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>

#include "ui/app_start.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/log_view.hpp"
#include "ui/main_form.hpp"

using namespace drelvik;

Q_DECLARE_METATYPE(drelvik::StartCommand::Kind)

namespace {

// Answers the Flashfile "..." dialog with one path, then cancels.
class OneAnswer : public FileDialogs {
 public:
  explicit OneAnswer(std::optional<QString> answer = std::nullopt) : answer_(std::move(answer)) {}
  std::optional<QString> choose(QWidget*, const FileDialogRequest&) override {
    return std::exchange(answer_, std::nullopt);
  }

 private:
  std::optional<QString> answer_;
};

void touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("\xBA\xBE");
}

struct DropOutcome {
  bool entered = false;  // the drag cursor says the drop is welcome
  bool dropped = false;
  Qt::DropAction proposed = Qt::IgnoreAction;  // what the user asked for
  Qt::DropAction action = Qt::IgnoreAction;    // what the window answered
};

// Drags `data` onto `target` and, where that is welcome, drops it there, as Qt
// delivers a drag from another program: enter, move, drop. Shift is held, so a
// file manager's drag asks for a move.
DropOutcome dragAndDrop(QWidget* target, const QMimeData& data,
                        Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
  const QPoint at = target->rect().center();
  DropOutcome outcome;
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(target, &enter);
  outcome.entered = enter.isAccepted();
  if (!outcome.entered) return outcome;
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  outcome.proposed = drop.proposedAction();
  QApplication::sendEvent(target, &drop);
  outcome.dropped = move.isAccepted() && drop.isAccepted();
  outcome.action = drop.dropAction();
  return outcome;
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(list);
  // File managers send the names as text as well.
  QStringList names;
  for (const QUrl& url : list) names << url.toString();
  data->setText(names.join(QLatin1Char('\n')));
  return data;
}

// A window on screen whose fields hold typed texts, for a drop to change or leave alone.
struct TypedWindow {
  TypedWindow() {
    form.show();
    form.Edit1->setText(QStringLiteral("typed.mbn"));
    form.Edit4->setText(QStringLiteral("typed.out"));
  }
  OneAnswer dialogs;
  TForm1 form{dialogs};
};

QWidget* control(TForm1& form, const QString& name) {
  if (name == QLatin1String("Form1")) return &form;
  if (name == QLatin1String("Memo1")) return form.Memo1->viewport();
  return form.findChild<QWidget*>(name);
}

}  // namespace

class OpenFileTest : public QObject {
  Q_OBJECT

 private slots:
  void commandLine_data();
  void commandLine();
  void commandLineFileIsTheButtonsChoice();
  void dropOneFile_data();
  void dropOneFile();
  void dropRefused_data();
  void dropRefused();
  void draggedTextIsTheFieldsOwn();
};

void OpenFileTest::commandLine_data() {
  QTest::addColumn<QStringList>("arguments");  // after the program's name
  QTest::addColumn<StartCommand::Kind>("kind");
  QTest::addColumn<QString>("file");  // relative to the current folder; "" for none
  QTest::addColumn<QString>("text");  // the answer starts with it

  using Kind = StartCommand::Kind;
  QTest::newRow("nothing") << QStringList() << Kind::Window << QString() << QString();
  QTest::newRow("empty name") << QStringList{""} << Kind::Window << QString() << QString();
  QTest::newRow("relative") << QStringList{"fw.mbn"} << Kind::Window << "fw.mbn" << QString();
  QTest::newRow("relative with dots")
      << QStringList{"./sub/../fw.mbn"} << Kind::Window << "fw.mbn" << QString();
  QTest::newRow("missing file, taken as typed")
      << QStringList{"sub/not there.mbn"} << Kind::Window << "sub/not there.mbn" << QString();
  QTest::newRow("dash name after --")
      << QStringList{"--", "-x.mbn"} << Kind::Window << "-x.mbn" << QString();
  QTest::newRow("version") << QStringList{"--version"} << Kind::Version << QString()
                           << "Drelvik 1.3\n";
  QTest::newRow("-v with a file") << QStringList{"fw.mbn", "-v"} << Kind::Version << QString()
                                  << "Drelvik 1.3\n";
  QTest::newRow("version among Qt's options") << QStringList{"-platform", "offscreen", "--version"}
                                              << Kind::Version << QString() << "Drelvik 1.3\n";
  QTest::newRow("help") << QStringList{"--help"} << Kind::Help << QString() << "Usage: ";
  QTest::newRow("-h") << QStringList{"-h", "a", "b"} << Kind::Help << QString() << "Usage: ";
  QTest::newRow("two files") << QStringList{"a.mbn", "b.mbn"} << Kind::UsageError << QString()
                             << "One FILE at most, 2 given.";
  QTest::newRow("unknown option") << QStringList{"--loader", "fw.mbn"} << Kind::UsageError
                                  << QString() << "Unknown option";
  QTest::newRow("--version as a file name")
      << QStringList{"--", "--version"} << Kind::Window << "--version" << QString();
}

void OpenFileTest::commandLine() {
  QFETCH(QStringList, arguments);
  QFETCH(StartCommand::Kind, kind);
  QFETCH(QString, file);
  QFETCH(QString, text);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  touch(dir.filePath(QStringLiteral("fw.mbn")));
  const QString before = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir.path()));

  const StartCommand command = parseStartCommand(QStringList{"drelvik"} + arguments);
  QVERIFY(QDir::setCurrent(before));

  QCOMPARE(command.kind, kind);
  QVERIFY2(command.text.startsWith(text), qPrintable(command.text));
  if (file.isEmpty()) {
    QVERIFY(!command.file.has_value());
  } else {
    QVERIFY(command.file.has_value());
    QCOMPARE(*command.file, QDir::toNativeSeparators(dir.path() + QLatin1Char('/') + file));
  }
  if (kind == StartCommand::Kind::Help) {
    QVERIFY(command.text.contains(QLatin1String("[FILE]")));
    QVERIFY(command.text.contains(QLatin1String("--version")));
  }
}

// A file named at start sets the fields as the same file chosen with the
// Flashfile "..." button does, replacing an Output chosen before.
void OpenFileTest::commandLineFileIsTheButtonsChoice() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("main.mbn")));
  const StartCommand command = parseStartCommand({"drelvik", path});
  QVERIFY(command.file.has_value());

  OneAnswer byDialog(path), unused;
  TForm1 chosen(byDialog), started(unused);
  for (TForm1* form : {&chosen, &started}) form->Edit4->setText(QStringLiteral("picked.out"));
  chosen.Button4->click();
  started.inputFileChosen(*command.file);

  QCOMPARE(started.Edit1->text(), path);
  QCOMPARE(started.Edit4->text(), path + QStringLiteral(".raw"));
  QCOMPARE(started.Edit1->text(), chosen.Edit1->text());
  QCOMPARE(started.Edit4->text(), chosen.Edit4->text());
}

void OpenFileTest::dropOneFile_data() {
  QTest::addColumn<QString>("target");
  QTest::addColumn<bool>("output");  // the drop sets Output only
  QTest::newRow("window background") << "Form1" << false;
  QTest::newRow("Flashfile field") << "Edit1" << false;
  QTest::newRow("log") << "Memo1" << false;
  QTest::newRow("Loader box, which takes no drops itself") << "CheckBox1" << false;
  QTest::newRow("Process button") << "Button1" << false;
  QTest::newRow("Output field") << "Edit4" << true;
}

void OpenFileTest::dropOneFile() {
  QFETCH(QString, target);
  QFETCH(bool, output);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("dropped fw.mbn"));
  touch(path);
  const QString native = QDir::toNativeSeparators(path);
  TypedWindow window;
  TForm1& form = window.form;
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const auto data = urls({QUrl::fromLocalFile(path)});

  const DropOutcome outcome = dragAndDrop(control(form, target), *data);

  QVERIFY(outcome.entered);
  QVERIFY(outcome.dropped);
  // Never a move, even when asked for: the source must not take the file away afterwards.
  QCOMPARE(outcome.proposed, Qt::MoveAction);
  QCOMPARE(outcome.action, Qt::CopyAction);
  QCOMPARE(form.Edit1->text(), output ? QStringLiteral("typed.mbn") : native);
  QCOMPARE(form.Edit4->text(), output ? native : native + QStringLiteral(".raw"));
  QVERIFY(form.Memo1->toPlainText().isEmpty());
  QVERIFY(!form.CheckBox1->isChecked());
  QVERIFY(QFile::exists(path));
}

void OpenFileTest::dropRefused_data() {
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("what");
  for (const char* target : {"Form1", "Edit1", "Edit4", "Memo1"}) {
    for (const char* what : {"two files", "web address", "folder", "move only"}) {
      QTest::addRow("%s on %s", what, target) << target << what;
    }
  }
}

// Refused by the drag cursor: the drop never arrives, no box, fields as they were.
void OpenFileTest::dropRefused() {
  QFETCH(QString, target);
  QFETCH(QString, what);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("a.mbn"));
  const QString second = dir.filePath(QStringLiteral("b.mbn"));
  touch(first);
  touch(second);

  std::unique_ptr<QMimeData> data;
  Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  if (what == QLatin1String("two files")) {
    data = urls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  } else if (what == QLatin1String("web address")) {
    data = urls({QUrl(QStringLiteral("https://example.com/fw.mbn"))});
  } else if (what == QLatin1String("folder")) {
    data = urls({QUrl::fromLocalFile(dir.path())});
  } else {
    data = urls({QUrl::fromLocalFile(first)});
    offered = Qt::MoveAction;
  }

  TypedWindow window;
  TForm1& form = window.form;
  QVERIFY(QTest::qWaitForWindowExposed(&form));

  const DropOutcome outcome = dragAndDrop(control(form, target), *data, offered);

  QVERIFY(!outcome.entered);
  QCOMPARE(form.Edit1->text(), QStringLiteral("typed.mbn"));
  QCOMPARE(form.Edit4->text(), QStringLiteral("typed.out"));
  QVERIFY(form.Memo1->toPlainText().isEmpty());
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Dragged text (no file) is the edit field's own: it goes in as text, as before.
void OpenFileTest::draggedTextIsTheFieldsOwn() {
  OneAnswer dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Edit4->clear();
  QMimeData text;
  text.setText(QStringLiteral("typed by drag"));

  const DropOutcome onOutput = dragAndDrop(form.Edit4, text);
  QVERIFY(onOutput.dropped);
  QCOMPARE(form.Edit4->text(), QStringLiteral("typed by drag"));
  QVERIFY(form.Edit1->text().isEmpty());
  // The window itself takes no text.
  QVERIFY(!dragAndDrop(&form, text).entered);
}

QTEST_MAIN(OpenFileTest)
#include "open_file_test.moc"
