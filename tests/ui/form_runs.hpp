// A run of the window as the user starts it, waited for: its end is shown (the error box
// answered, where there is one) before the test looks at the log and the files.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>

#include "tests/support/held_runs.hpp"
#include "ui/main_form.hpp"

namespace drelvik::testing {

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

}  // namespace drelvik::testing
