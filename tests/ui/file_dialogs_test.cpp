// The real file dialogs: their settings, every file listed, typed names, the replace question.
#include "ui/file_dialogs.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

using namespace drelvik;

// Holds the real Qt file dialogs to the settings the window asks for and checks what name, if any,
// comes out of them. The rows carry a dialog kind, which QFETCH can read back only because the
// type is declared to Qt's meta-type system here. The settings and listing tests build a dialog
// and look at it without running it. The typed-name test runs a dialog to its end, so the helpers
// that play the user are set up first and act from a timer inside the dialog's own event loop.
Q_DECLARE_METATYPE(drelvik::FileDialogKind)

namespace {

// The texts are the ones the main form's tests expect from the window, so these dialogs are
// checked with the requests they get in use.
FileDialogRequest requestFor(FileDialogKind kind) {
  return kind == FileDialogKind::Open
             ? FileDialogRequest{kind, QStringLiteral("Select your flash-file"),
                                 QStringLiteral("Flash-files (*.mbn, *.bin)")}
             : FileDialogRequest{kind, QStringLiteral("Select a output flash-file"),
                                 QStringLiteral("Flash-file (*.mbn,*.bin)")};
}

// A failed check here marks the test as failed but returns only from this helper; the caller goes
// on.
void touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// The user types the whole path into the dialog's name field and presses its button, as a
// person does: a typed path needs no folder read first. (selectFile() would: while the name
// field has the focus it only selects the file in the list, empty until the folder is read.)
void typeAndAccept(QFileDialog& dialog, FileDialogKind kind, const QString& path) {
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QVERIFY(name != nullptr && buttons != nullptr);
  name->setText(path);
  QPushButton* accept = buttons->button(kind == FileDialogKind::Open ? QDialogButtonBox::Open
                                                                     : QDialogButtonBox::Save);
  QVERIFY(accept != nullptr);
  QVERIFY(accept->isEnabled());
  accept->click();
}

// Calls `act` with the first modal widget of type T to appear.
template <typename T>
class OnModal {
 public:
  // Polls every 5 ms, since the widget does not exist yet when this is built. Build it before the
  // call that opens the dialog, because that call returns only after the dialog closes.
  explicit OnModal(std::function<void(T&)> act) : act_(std::move(act)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
      // No modal widget yet, or one of another type on top: keep polling.
      if (widget == nullptr) return;
      // Stopped before acting, as the action may open a second modal box whose event loop would
      // fire this timer again.
      timer_.stop();
      seen = true;
      act_(*widget);
    });
    timer_.start();
  }
  bool seen = false;

 private:
  std::function<void(T&)> act_;
  QTimer timer_;
};

}  // namespace

class FileDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void setUp_data();
  void setUp();
  void everyFileIsListed_data();
  void everyFileIsListed();
  void typedName_data();
  void typedName();
};

void FileDialogsTest::setUp_data() {
  QTest::addColumn<FileDialogKind>("kind");
  QTest::newRow("open") << FileDialogKind::Open;
  QTest::newRow("save") << FileDialogKind::Save;
}

void FileDialogsTest::setUp() {
  QFETCH(FileDialogKind, kind);
  const FileDialogRequest request = requestFor(kind);
  const auto dialog = makeFileDialog(nullptr, request);

  QCOMPARE(dialog->windowTitle(), request.title);
  QCOMPARE(dialog->acceptMode(),
           kind == FileDialogKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // AnyFile for opening too: a name that does not exist may be chosen, as the "open, missing name"
  // row expects.
  QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
  QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
  QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
  QVERIFY(dialog->isSizeGripEnabled());
  // The whole label is a single filter.
  QCOMPARE(dialog->nameFilters(), QStringList{request.filterLabel});
  QVERIFY(dialog->defaultSuffix().isEmpty());
  // No name filled in, and the folder is wherever the process stands.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(name != nullptr);
  QVERIFY(name->text().isEmpty());
  // Canonical on both sides, so a symbolic link on the way does not make one folder look like two.
  QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir::current().canonicalPath());
}

void FileDialogsTest::everyFileIsListed_data() { setUp_data(); }

void FileDialogsTest::everyFileIsListed() {
  QFETCH(FileDialogKind, kind);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  for (const char* name : {"a.mbn", "b.bin", "c.txt", "flash.raw", "noext"}) {
    touch(dir.filePath(QLatin1String(name)));
  }
  const FileDialogRequest request = requestFor(kind);
  const auto dialog = makeFileDialog(nullptr, request);
  dialog->setDirectory(dir.path());
  auto* model = dialog->findChild<QFileSystemModel*>();
  QVERIFY(model != nullptr);
  const QModelIndex folder = model->index(dir.path());
  QTRY_COMPARE(model->rowCount(folder), 5);

  // Choosing the filter again keeps every file. The model applies new name filters when
  // it sorts its rows again, on its next turn of the event loop: the spy sees that.
  QSignalSpy applied(model, &QAbstractItemModel::layoutChanged);
  dialog->selectNameFilter(request.filterLabel);
  emit dialog->filterSelected(request.filterLabel);
  QVERIFY(applied.wait(10000));
  QCOMPARE(model->rowCount(folder), 5);
}

void FileDialogsTest::typedName_data() {
  QTest::addColumn<FileDialogKind>("kind");
  QTest::addColumn<bool>("exists");
  QTest::addColumn<bool>("confirm");       // false: the user cancels the dialog
  QTest::addColumn<int>("replaceAnswer");  // the answer to "replace it?", if asked
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("chosen");

  // Rows that expect no question carry Yes as a filler.
  const int yes = QMessageBox::Yes;
  const int no = QMessageBox::No;
  QTest::newRow("open, missing name")
      << FileDialogKind::Open << false << true << yes << false << true;
  QTest::newRow("open, existing file")
      << FileDialogKind::Open << true << true << yes << false << true;
  QTest::newRow("open, cancelled")
      << FileDialogKind::Open << true << false << yes << false << false;
  QTest::newRow("save, new name") << FileDialogKind::Save << false << true << yes << false << true;
  QTest::newRow("save, replace agreed")
      << FileDialogKind::Save << true << true << yes << true << true;
  QTest::newRow("save, replace refused")
      << FileDialogKind::Save << true << true << no << true << false;
  QTest::newRow("save, cancelled")
      << FileDialogKind::Save << false << false << yes << false << false;
}

void FileDialogsTest::typedName() {
  QFETCH(FileDialogKind, kind);
  QFETCH(bool, exists);
  QFETCH(bool, confirm);
  QFETCH(int, replaceAnswer);
  QFETCH(bool, asked);
  QFETCH(bool, chosen);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("typed.mbn"));
  if (exists) touch(path);

  OnModal<QMessageBox> replaceQuestion([replaceAnswer](QMessageBox& box) {
    box.button(QMessageBox::StandardButton(replaceAnswer))->click();
  });
  OnModal<QFileDialog> user([&](QFileDialog& dialog) {
    if (confirm) typeAndAccept(dialog, kind, path);
    // Still open after a refused replace: the user gives up.
    if (dialog.isVisible()) dialog.reject();
  });
  QtFileDialogs dialogs;
  const std::optional<QString> result = dialogs.choose(nullptr, requestFor(kind));

  QVERIFY(user.seen);
  QCOMPARE(replaceQuestion.seen, asked);
  QCOMPARE(result.has_value(), chosen);
  if (chosen) QCOMPARE(*result, QDir::toNativeSeparators(path));
}

QTEST_MAIN(FileDialogsTest)
#include "file_dialogs_test.moc"
