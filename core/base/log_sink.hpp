// What a run needs of the log it reports to.
#pragma once

#include <string_view>

namespace drelvik {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Removes all lines.
  virtual void clear() = 0;
  // Adds one line of text at the end.
  virtual void appendLine(std::string_view line) = 0;
  // Lets the window process its pending events once.
  virtual void catchUp() = 0;
};

}  // namespace drelvik
