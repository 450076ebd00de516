// Where a run's outputs go, and the files written noted in the report.
#include "core/files/run_outputs.hpp"

namespace drelvik {

OutputFile openOutput(const RunOptions& options, const std::string& path) {
  switch (options.target) {
    case OutputTarget::None:
      return OutputFile::nowhere();
    case OutputTarget::StandardOutput:
      return OutputFile::standardOutput();
    case OutputTarget::Files:
      break;
  }
  return OutputFile(path);
}

void noteOutput(const RunOptions& options, const std::string& path, std::uint64_t bytes) {
  if (options.report == nullptr || options.target == OutputTarget::None) return;
  const bool toStdout = options.target == OutputTarget::StandardOutput;
  options.report->outputs.push_back({toStdout ? std::string("-") : fullPath(path), bytes});
}

}  // namespace drelvik
