// One way to end a run, for every front end: the run performed, and how it
// ended as the user sees it (the error box's text, if any, and drelvik-cli's
// exit status).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/log_sink.hpp"
#include "core/base/run_types.hpp"
#include "core/files/run_outputs.hpp"

namespace drelvik {

struct RunEnd {
  std::optional<std::string> error;  // the error box's text
  int exitStatus = 0;
};

// Performs the run (runProcess). An error that ends it (a file that cannot be
// opened, created or written; memory) becomes its text and exit status 1, its
// outputs gone; a run that cannot be done as asked (UsageError: a choice it
// cannot take, two of its files that are one) ends with exit status 2 before
// anything is written. With `strict`, a run that wrote its outputs but needed a
// "Block #..." line ends with exit status 3 (options.report must be given).
// A front end's RunStopped, and a thread's forced end, pass through.
RunEnd runToEnd(const std::function<ProcessRequest()>& takeRequest, LogSink& log,
                const RunOptions& options = {}, bool strict = false);
RunEnd runToEnd(const ProcessRequest& request, LogSink& log, const RunOptions& options = {},
                bool strict = false);

}  // namespace drelvik
