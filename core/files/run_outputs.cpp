// Where a run's outputs go, and the files written noted in the report.
#include "core/files/run_outputs.hpp"

#include <optional>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/files/file_platform.hpp"
#include "core/format/path_pieces.hpp"

namespace drelvik {
namespace {

// One file of a run, as its refusal names it.
struct RunFile {
  const char* role;
  std::string path;  // empty: standard output
  std::optional<platform::FileIdentity> identity;
};

RunFile fileAt(const char* role, const std::string& path) {
  return {role, path, platform::identify(path)};
}

RunFile standardOutput(const char* role) { return {role, {}, platform::identifyStandardOutput()}; }

// The input: a path, or standard input.
RunFile inputOf(const ProcessRequest& request, const RunOptions& options) {
  if (options.standardInput) return {"the input", "-", platform::identifyStandardInput()};
  return fileAt("the input", request.inputPath);
}

std::string named(const RunFile& file) {
  if (file.path.empty()) return std::string(file.role) + " (standard output)";
  if (file.path == "-") return std::string(file.role) + " (standard input)";
  return std::string(file.role) + " \"" + fullPath(file.path) + "\"";
}

void refuseIfOne(const RunFile& written, const RunFile& other) {
  if (!written.identity || written.identity != other.identity) return;
  throw UsageError(named(written) + " and " + named(other) + " are one file: give " + written.role +
                   " a file of its own");
}

}  // namespace

void checkFilesApart(const ProcessRequest& request, const RunOptions& options) {
  std::vector<RunFile> written;
  if (options.target == OutputTarget::StandardOutput) {
    const std::size_t parts = request.mode == ProcessMode::Loader ? 2 : 1;
    for (std::size_t i = 0; i < parts; ++i) written.push_back(standardOutput("the output"));
  } else if (options.target == OutputTarget::Files) {
    if (request.mode == ProcessMode::Loader) {
      const LoaderOutputPaths names = loaderOutputPaths(request.outputPath);
      written.push_back(fileAt("the prologue", names.prologue));
      written.push_back(fileAt("the payload", names.payload));
    } else {
      written.push_back(fileAt("the output", request.outputPath));
    }
  }
  const RunFile input = inputOf(request, options);
  const bool pipe = platform::isPipe(options.standardInput ? std::string() : request.inputPath);
  for (const RunFile& output : written) {
    if (pipe) refuseIfOne(output, input);
  }
  if (!options.picturePath.empty()) {
    written.push_back(options.picturePath == "-" ? standardOutput("the picture")
                                                 : fileAt("the picture", options.picturePath));
    refuseIfOne(written.back(), input);
  }
  for (std::size_t i = 1; i < written.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) refuseIfOne(written[i], written[j]);
  }
}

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
