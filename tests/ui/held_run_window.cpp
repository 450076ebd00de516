// The window during a run held at its reads, for the screenshot of a run in progress: the
// run of a file made in a folder of its own is let through until its bar has moved, then
// held; "held-run LEFT TOP WIDTH HEIGHT" (the window's frame on the screen) is printed, and a
// line on standard input cancels the run and closes the window.
//
//   held_run_window
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "tests/support/held_runs.hpp"
#include "tests/support/read_gate.hpp"
#include "tests/ui/form_runs.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/main_form.hpp"

namespace {

class NoDialogs : public drelvik::FileDialogs {
 public:
  std::optional<QString> choose(QWidget*, const drelvik::FileDialogRequest&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QTemporaryDir dir;
  const QString input = QDir::toNativeSeparators(dir.filePath(QStringLiteral("fw.mbn")));
  QFile file(input);
  const drelvik::testing::Bytes bytes = drelvik::testing::heldRunInput(false);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
          qint64(bytes.size())) {
    std::fputs("held_run_window: cannot write the input\n", stderr);
    return 1;
  }
  file.close();

  NoDialogs dialogs;
  drelvik::TForm1 form(dialogs);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  form.Edit1->setText(input);
  form.Edit4->setText(input + QStringLiteral(".raw"));
  drelvik::testing::ReadGate gate;
  form.Button1->click();
  gate.waitForReads(1);
  // A read let through each time the bar is looked at, until it has moved.
  if (!QTest::qWaitFor(
          [&] {
            if (form.ProgressBar1->value() > 0) return true;
            gate.letThrough();
            return false;
          },
          drelvik::testing::kRunEndBoundMs)) {
    std::fputs("held_run_window: the bar did not move\n", stderr);
    return 1;
  }
  QApplication::processEvents();
  const QRect frame = form.frameGeometry();
  std::printf("held-run %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height());
  std::fflush(stdout);

  QSocketNotifier answer(0, QSocketNotifier::Read);
  QObject::connect(&answer, &QSocketNotifier::activated, [&] {
    answer.setEnabled(false);
    const drelvik::testing::ReleaseWhen opener([&form] { return form.cancelRequested(); },
                                               [&gate] { gate.open(); });
    form.close();
    QApplication::quit();
  });
  return QApplication::exec();
}
