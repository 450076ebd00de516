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
#include "core/run/picture_svg.hpp"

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

// The run, and its picture written once its outputs are. The picture's file is
// opened first, so that one that cannot be created ends the run before any
// output is written, and the picture is written out in full (into its device
// or standard output, or into its temporary file) before the first output is
// put in place, so that one that cannot be written ends the run with no output
// in place either. It is put in place last.
RunOutcome processWithPicture(const ProcessRequest& request, LogSink& log,
                              const RunOptions& options) {
  RunReport ownReport;
  RunOptions withReport = options;
  if (withReport.report == nullptr) {
    ownReport.keepBlocks = false;
    withReport.report = &ownReport;
  }
  RunReport& report = *withReport.report;
  report.keepPicture = true;
  const bool toStdout = options.picturePath == "-";
  OutputFile picture = toStdout ? OutputFile::standardOutput() : OutputFile(options.picturePath);
  picture.throwIfFailed();
  std::uint64_t pictureBytes = 0;
  bool drawn = false;
  const auto writePicture = [&] {
    const std::string svg =
        pictureSvg(drawPicture(report, request.mode, options.format, kPictureWidth));
    picture.writeAt(0, {reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
    picture.deliver();
    pictureBytes = svg.size();
    drawn = true;
  };
  withReport.beforePlacing = [&options, &writePicture] {
    if (options.beforePlacing) options.beforePlacing();
    writePicture();
  };
  const RunOutcome outcome = processInput(request, log, withReport);
  if (outcome != RunOutcome::OutputsWritten) return outcome;
  if (!drawn) writePicture();
  picture.commit();
  if (options.report != nullptr)
    options.report->outputs.push_back(
        {toStdout ? std::string("-") : fullPath(options.picturePath), pictureBytes});
  return outcome;
}

}  // namespace

RunOutcome runProcess(const std::function<ProcessRequest()>& takeRequest, LogSink& log,
                      const RunOptions& options) {
  log.clear();
  log.catchUp();
  try {
    const ProcessRequest request = takeRequest();
    checkFilesApart(request, options);
    if (!options.picturePath.empty()) return processWithPicture(request, log, options);
    return processInput(request, log, options);
  } catch (const std::bad_alloc&) {
    throw RunError(std::string(kOutOfMemory));
  }
}

RunOutcome runProcess(const ProcessRequest& request, LogSink& log, const RunOptions& options) {
  return runProcess([&request] { return request; }, log, options);
}

}  // namespace drelvik
