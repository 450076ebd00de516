// A log that keeps its lines, for tests and the fuzz target (no test framework needed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/log_sink.hpp"

namespace drelvik::testing {

// A LogSink that records its lines and the order of its calls.
class MemoryLog : public LogSink {
 public:
  void clear() override {
    lines.clear();
    calls.push_back("clear");
  }
  void appendLine(std::string_view line) override {
    lines.emplace_back(line);
    calls.push_back("line");
  }
  void catchUp() override { calls.push_back("catchUp"); }

  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

}  // namespace drelvik::testing
