// What a run needs of the log it reports to. A run tells what it does through this
// alone, so that every front end (a window's log, drelvik-cli's standard error, the
// module's list, the page's worker) shows the same lines in the same order.
#pragma once

#include <string_view>

namespace drelvik {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // A run starts by emptying its log: what a log shows is the last run alone, never
  // the tail of the one before it.
  virtual void clear() = 0;
  // One step of the run, handed over as it happens (not at the run's end), so that a
  // log shows how far a run got when it fails or is stopped.
  virtual void appendLine(std::string_view line) = 0;
  // Called once the log is emptied and before anything is read: a window handles its
  // pending events there, so that the emptied log is on screen before a run that may
  // take long. Other front ends have nothing to do.
  virtual void catchUp() = 0;
};

}  // namespace drelvik
