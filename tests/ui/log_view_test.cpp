// The window's log at scale: every line of a long run in order and in sight at its end, laid out
// only where it is seen; the store's chunk edges; selection and copying.
#include "ui/log_view.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "core/run/process.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/memory_log.hpp"
#include "tests/ui/form_runs.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/log_lines.hpp"
#include "ui/main_form.hpp"

using namespace drelvik;

namespace {

class NoDialogs : public FileDialogs {
 public:
  std::optional<QString> choose(QWidget*, const FileDialogRequest&) override {
    return std::nullopt;
  }
};

// `count` 16-byte blocks at one address: every block after the first logs an overlap.
drelvik::testing::Bytes overlappingBlocks(std::size_t count) {
  std::vector<drelvik::testing::Block> blocks(count, drelvik::testing::block(0x1000, 16));
  return drelvik::testing::flashFile(blocks);
}

QString writeInput(const QTemporaryDir& dir, const QString& name,
                   const drelvik::testing::Bytes& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  return path;
}

std::vector<std::string> engineLines(const QString& input, const QString& output) {
  drelvik::testing::MemoryLog log;
  runProcess({input.toStdString(), output.toStdString(), ProcessMode::Flash}, log);
  return log.lines;
}

void compareLines(const LogView& view, const std::vector<std::string>& expected) {
  QCOMPARE(view.lineCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (view.lineText(i).toStdString() != expected[i]) {
      QFAIL(qPrintable(
          QStringLiteral("line %1: \"%2\", expected \"%3\"")
              .arg(i)
              .arg(view.lineText(i).left(200), QString::fromStdString(expected[i]).left(200))));
    }
  }
}

// Rows a paint of the log lays out at most: those in sight, with room for a wrapped line at
// either edge.
constexpr std::uint64_t kLayoutsAPaint = 40;

}  // namespace

class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void longRunShowsEveryLineAndEndsInSight();
  void chunkEdges_data();
  void chunkEdges();
  void wrappedLinesAndScrolling();
  void selectionAndCopy();
  void screenReaderReadsTheLog();
};

void LogViewTest::longRunShowsEveryLineAndEndsInSight() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  constexpr std::size_t kBlocks = 20000;
  const QString input = writeInput(dir, QStringLiteral("many.mbn"), overlappingBlocks(kBlocks));
  const QString small =
      writeInput(dir, QStringLiteral("small.mbn"),
                 drelvik::testing::flashFile({drelvik::testing::block(0x1000, 32)}));
  QVERIFY(!input.isEmpty() && !small.isEmpty());
  const QString output = dir.filePath(QStringLiteral("out.raw"));
  const std::vector<std::string> expected = engineLines(input, output);
  QVERIFY(expected.size() > kBlocks);

  NoDialogs dialogs;
  TForm1 form(dialogs);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.Edit1->setText(input);
  form.Edit4->setText(output);
  const std::uint64_t layoutsBefore = form.Memo1->layoutCount();
  const drelvik::testing::PaintCounter painted(*form.Memo1->viewport());
  QVERIFY(drelvik::testing::runAndWait(form));
  QCoreApplication::processEvents();

  compareLines(*form.Memo1, expected);
  QCOMPARE(form.Memo1->lineText(0), QStringLiteral("Reading BABE header..."));
  QCOMPARE(form.Memo1->lineText(expected.size() - 1), QString::fromStdString(expected.back()));
  QCOMPARE(form.Memo1->lastLineInSight(), expected.size() - 1);
  QVERIFY(form.Memo1->firstLineInSight() > 0);
  // The lines come into the window as the run writes them, some at a time, and each paint
  // lays out the lines in sight only, not every line as it came.
  const std::uint64_t layouts = form.Memo1->layoutCount() - layoutsBefore;
  const auto paints = static_cast<std::uint64_t>(painted.paints);
  QVERIFY2(layouts <= (paints + 1) * kLayoutsAPaint,
           qPrintable(QStringLiteral("%1 layouts, %2 paints").arg(layouts).arg(paints)));
  QVERIFY2(paints < kBlocks / 20, qPrintable(QString::number(paints)));

  // The next run starts from a cleared log.
  form.Edit1->setText(small);
  QVERIFY(drelvik::testing::runAndWait(form));
  compareLines(*form.Memo1, engineLines(small, output));
  QCOMPARE(form.Memo1->firstLineInSight(), std::size_t{0});
}

void LogViewTest::chunkEdges_data() {
  QTest::addColumn<int>("firstLength");
  QTest::addColumn<int>("secondLength");
  const int chunk = static_cast<int>(LogStore::kChunkBytes);
  QTest::newRow("chunk less 1, then 1") << chunk - 1 << 1;
  QTest::newRow("chunk less 1, then 2") << chunk - 1 << 2;
  QTest::newRow("a whole chunk, then 1") << chunk << 1;
  QTest::newRow("chunk and 1, then 1") << chunk + 1 << 1;
  QTest::newRow("chunk less 2, then 2") << chunk - 2 << 2;
  QTest::newRow("empty lines") << 0 << 0;
}

// Lines that fill a chunk to its last byte, one short of it and one past it are each read back
// whole, as are the lines around them.
void LogViewTest::chunkEdges() {
  QFETCH(int, firstLength);
  QFETCH(int, secondLength);
  const std::vector<std::string> lines = {
      "before", std::string(static_cast<std::size_t>(firstLength), 'a'),
      std::string(static_cast<std::size_t>(secondLength), 'b'), "", "after"};
  LogStore store;
  store.append("x");  // the first line shifts the rest by one byte
  for (const std::string& line : lines) store.append(line);
  QCOMPARE(store.size(), lines.size() + 1);
  QCOMPARE(std::string(store.line(0)), std::string("x"));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    QCOMPARE(std::string(store.line(i + 1)), lines[i]);
  }
  store.clear();
  QVERIFY(store.empty());
  store.append("again");
  QCOMPARE(std::string(store.line(0)), std::string("again"));
}

void LogViewTest::wrappedLinesAndScrolling() {
  LogView view;
  view.resize(201, 177);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  const QString longLine =
      QStringLiteral("Block #1 overlaps earlier data, overwriting... ").repeated(8);
  for (int i = 0; i < 200; ++i) view.appendLine(i % 10 == 5 ? longLine : QString::number(i));
  view.appendLine(longLine);

  // The last line is laid out over several rows, and all of it is in sight.
  QCOMPARE(view.lastLineInSight(), std::size_t{200});
  const std::size_t first = view.firstLineInSight();
  QVERIFY(first > 190);
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(view.firstLineInSight(), std::size_t{0});
  QTest::keyClick(&view, Qt::Key_PageDown);
  QVERIFY(view.firstLineInSight() > 0);
  QTest::keyClick(&view, Qt::Key_PageUp);
  QCOMPARE(view.firstLineInSight(), std::size_t{0});
  QTest::keyClick(&view, Qt::Key_Up);  // already at the top
  QCOMPARE(view.firstLineInSight(), std::size_t{0});
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  QCOMPARE(view.firstLineInSight(), first);
  QTest::keyClick(&view, Qt::Key_Down);  // already at the end
  QCOMPARE(view.firstLineInSight(), first);
  QCOMPARE(view.lastLineInSight(), std::size_t{200});
  // Narrower, the same end stays in sight.
  view.resize(120, 177);
  QCOMPARE(view.lastLineInSight(), std::size_t{200});
}

void LogViewTest::selectionAndCopy() {
  LogView view;
  view.resize(201, 177);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  for (const char* line : {"Reading BABE header...", "Header seems valid.", "Done!"})
    view.appendLine(std::string_view(line));

  view.select({0, 8}, {2, 4});
  QCOMPARE(view.selectedText(), QStringLiteral("BABE header...\nHeader seems valid.\nDone"));
  view.select({1, 7}, {1, 12});  // backwards or forwards, the same text
  QCOMPARE(view.selectedText(), QStringLiteral("seems"));
  view.select({1, 12}, {1, 7});
  QCOMPARE(view.selectedText(), QStringLiteral("seems"));

  view.setFocus();
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), view.toPlainText());
  QCOMPARE(view.toPlainText(),
           QStringLiteral("Reading BABE header...\nHeader seems valid.\nDone!"));

  // A drag with the mouse over the first line's start marks what it passed.
  const QPoint start(5, 5);
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(view.viewport()->width() - 2, 5),
                   view.viewport()->mapToGlobal(QPointF(view.viewport()->width() - 2, 5)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton);
  QVERIFY(QStringLiteral("Reading BABE header...").startsWith(view.selectedText()));
  QVERIFY(view.selectedText().size() > 5);

  view.clear();
  QCOMPARE(view.lineCount(), std::size_t{0});
  QCOMPARE(view.selectedText(), QString());
}

// A screen reader finds the log as a read-only text whose value is every line, in order.
void LogViewTest::screenReaderReadsTheLog() {
  LogView view;
  view.setAccessibleName(QStringLiteral("Log"));
  view.appendLine(std::string_view("Reading BABE header..."));
  view.appendLine(std::string_view("Header is invalid!"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->role(), QAccessible::EditableText);
  QVERIFY(accessible->state().readOnly);
  QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Log"));
  QCOMPARE(accessible->text(QAccessible::Value),
           QStringLiteral("Reading BABE header...\nHeader is invalid!"));
  view.clear();
  QCOMPARE(accessible->text(QAccessible::Value), QString());
}

QTEST_MAIN(LogViewTest)
#include "log_view_test.moc"
