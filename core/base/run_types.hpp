// The types that name a run: what it is asked to do and how it ended. They sit
// below the header, layout and loader units, so none of those includes the run.
#pragma once

#include <string>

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

}  // namespace drelvik
