// Runs the Qt window once on a file, as a user pressing Process would, and prints the run's
// time until the log is drawn, the peak resident memory and the lines in the log.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "ui/file_dialogs.hpp"
#include "ui/log_view.hpp"
#include "ui/main_form.hpp"

namespace {

class NoDialogs : public drelvik::FileDialogs {
 public:
  std::optional<QString> choose(QWidget*, const drelvik::FileDialogRequest&) override {
    return std::nullopt;
  }
};

long peakKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  NoDialogs dialogs;
  drelvik::TForm1 form(dialogs);
  form.show();
  QApplication::processEvents();
  form.Edit1->setText(QString::fromLocal8Bit(argv[1]));
  form.Edit4->setText(QString::fromLocal8Bit(argv[2]));
  QElapsedTimer clock;
  clock.start();
  form.Button1->click();
  // The run works on a thread of its own; its lines come to the window as they are written.
  while (form.running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QApplication::processEvents();  // the log drawn at its end
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const long peak = peakKib();
  const QString text = form.Memo1->toPlainText();
  const qsizetype lines = text.isEmpty() ? 0 : text.count(QLatin1Char('\n')) + 1;
  std::printf("%.3f %ld %lld\n", seconds, peak, static_cast<long long>(lines));
  return 0;
}
