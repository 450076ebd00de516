// One run of the tool: read the BABE header, report it, and go on in the chosen mode.
#pragma once

#include <functional>
#include <string>

#include "core/base/log_sink.hpp"
#include "core/base/run_types.hpp"
#include "core/files/run_outputs.hpp"

namespace drelvik {

// Performs one run. The log is cleared and the window catches up first; only
// then is the request taken, so what the user typed up to that moment counts.
// A file that cannot be opened, created or written, or memory that cannot be
// had, ends the run with a RunError carrying the user-facing text.
// The picture is the job's (core/run/run_job.hpp), which every front end runs.
RunOutcome runProcess(const std::function<ProcessRequest()>& takeRequest, LogSink& log,
                      const RunOptions& options = {});
RunOutcome runProcess(const ProcessRequest& request, LogSink& log, const RunOptions& options = {});
// The same once the log is cleared and the request taken: the files told apart, then
// the run.
RunOutcome processRequest(const ProcessRequest& request, LogSink& log, const RunOptions& options);

}  // namespace drelvik
