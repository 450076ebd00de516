// The Process command: one run from header to output files.
#include "core/run/process.hpp"

#include <cstdint>
#include <new>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/format/babe_header.hpp"
#include "core/layout/flash_image.hpp"
#include "core/layout/loader_split.hpp"

namespace drelvik {
namespace {

HeaderFacts headerFacts(const BabeHeader& header, const BlockTableShape& table) {
  HeaderFacts facts;
  facts.valid = true;
  facts.read = true;
  facts.family = header[kFamilyOffset];
  facts.platform = platformName(header);
  facts.cid = header[kCidOffset];
  facts.colour = colourName(header);
  facts.blockCount = table.blockCount;
  facts.entryWidth = table.entryWidth;
  facts.prologueSize = PrologueSize(header);
  return facts;
}

RunOutcome processInput(const ProcessRequest& request, LogSink& log, const RunOptions& options) {
  log.appendLine("Reading BABE header...");
  InputFile input =
      options.standardInput ? InputFile::standardInput() : InputFile::open(request.inputPath);

  BabeHeader header{};
  // A file shorter than the header has no whole header: it is invalid.
  const bool whole = input.read(header.data(), header.size()) == header.size();
  if (options.report != nullptr) options.report->header.read = true;
  if (!whole || !isValidHeader(header)) {
    log.appendLine("Header is invalid!");
    input.close();
    return RunOutcome::NoOutput;
  }
  log.appendLine("Header seems valid.");
  log.appendLine(request.mode == ProcessMode::Loader ? "Header type: Loader"
                                                     : "Header type: Flash");
  log.appendLine("Analyzing header...");
  const BlockTableShape table = analyzeHeader(header, request.mode, log);
  if (options.report != nullptr) options.report->header = headerFacts(header, table);

  if (request.mode == ProcessMode::Loader) {
    return splitLoader(input, header, request.outputPath, log, options);
  }
  return extractFlashImage(input, table.blockCount, table.entryWidth, request.outputPath, log,
                           options);
}

}  // namespace

RunOutcome processRequest(const ProcessRequest& request, LogSink& log, const RunOptions& options) {
  try {
    checkFilesApart(request, options);
    return processInput(request, log, options);
  } catch (const std::bad_alloc&) {
    throw RunError(std::string(kOutOfMemory));
  }
}

RunOutcome runProcess(const std::function<ProcessRequest()>& takeRequest, LogSink& log,
                      const RunOptions& options) {
  log.clear();
  log.catchUp();
  ProcessRequest request;
  try {
    request = takeRequest();
  } catch (const std::bad_alloc&) {
    throw RunError(std::string(kOutOfMemory));
  }
  return processRequest(request, log, options);
}

// The lambda may hold the request by reference because it is called before this function returns.
RunOutcome runProcess(const ProcessRequest& request, LogSink& log, const RunOptions& options) {
  return runProcess([&request] { return request; }, log, options);
}

}  // namespace drelvik
