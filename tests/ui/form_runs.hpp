// A run of the window as the user starts it, waited for: its end is shown (the error box
// answered, where there is one) before the test looks at the log and the files.
#pragma once

#include <QPushButton>
#include <QTest>
#include <functional>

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

}  // namespace drelvik::testing
