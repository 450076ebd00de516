// A run of the window as the user starts it, waited for: its end is shown (the error box
// answered, where there is one) before the test looks at the log and the files.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ui/main_form.hpp"

namespace drelvik::testing {

// Bound far above any run of a test file, so that a run that never ends fails the test.
inline constexpr int kRunEndBoundMs = 120'000;

// Waits until the window's run has ended and its end been shown.
[[nodiscard]] inline bool waitForRunEnd(const TForm1& form) {
  return QTest::qWaitFor([&form] { return !form.running(); }, kRunEndBoundMs);
}

// `press` starts a run (Process clicked by default); waits for its end.
[[nodiscard]] inline bool runAndWait(TForm1& form, const std::function<void()>& press = {}) {
  if (press) {
    press();
  } else {
    form.Button1->click();
  }
  return waitForRunEnd(form);
}

// Counts the paint events `widget` gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// Runs `release` on a thread of its own once `until` holds, or once kRunEndBoundMs have gone
// by: a window that waits for its run (closing) has it released, and one whose run never
// asks has it released too, so that the test fails instead of hanging.
class ReleaseWhen {
 public:
  ReleaseWhen(std::function<bool()> until, std::function<void()> release)
      : thread_([until = std::move(until), release = std::move(release)] {
          const auto bound =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunEndBoundMs);
          while (!until() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          release();
        }) {}
  ~ReleaseWhen() { thread_.join(); }
  ReleaseWhen(const ReleaseWhen&) = delete;
  ReleaseWhen& operator=(const ReleaseWhen&) = delete;

 private:
  std::thread thread_;
};

}  // namespace drelvik::testing
