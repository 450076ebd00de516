// One run of the tool: read the BABE header, report it, and go on in the chosen mode.
#pragma once

#include <functional>
#include <string>

#include "log_sink.hpp"

namespace drelvik {

enum class ProcessMode { Flash, Loader };

// The three inputs of a run, as typed or chosen (paths are not normalised).
struct ProcessRequest {
  std::string inputPath;
  std::string outputPath;
  ProcessMode mode = ProcessMode::Flash;
};

enum class RunOutcome {
  OutputsWritten,  // every output file of the mode was written
  NoOutput,        // the run ended early with a log line (invalid header, bad sizes)
};

// Performs one run. The log is cleared and the window catches up first; only
// then is the request taken, so what the user typed up to that moment counts.
// A file that cannot be opened, created or written, or memory that cannot be
// had, ends the run with a RunError carrying the user-facing text.
RunOutcome runProcess(const std::function<ProcessRequest()>& takeRequest, LogSink& log);
RunOutcome runProcess(const ProcessRequest& request, LogSink& log);

}  // namespace drelvik
