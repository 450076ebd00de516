// The loader split.
#include "core/layout/loader_split.hpp"

#include <algorithm>
#include <cstdint>

#include "core/base/run_error.hpp"
#include "core/files/buffered_input.hpp"
#include "core/format/number_forms.hpp"
#include "core/format/path_pieces.hpp"

namespace drelvik {
namespace {

std::string sizeLine(const char* what, std::int64_t size) {
  return what + decimal(size) + " (0x" + hex(size) + ") bytes.";
}

// The two parts of the `behind` bytes behind the header, when the prologue fits.
void noteLoader(RunReport& report, std::int32_t prologueSize, std::uint64_t behind) {
  LoaderFacts facts;
  facts.fileSize = kHeaderSize + behind;
  if (prologueSize >= 0 && static_cast<std::uint64_t>(prologueSize) <= behind) {
    const auto prologue = static_cast<std::uint64_t>(prologueSize);
    facts.prologue = LoaderPart{kHeaderSize, prologue};
    facts.payload = LoaderPart{kHeaderSize + prologue, behind - prologue};
  }
  report.loader = facts;
}

// Copies the next `count` bytes of the input (all that is left, for
// UINT64_MAX) to the start of `output`, read front to back in pieces between
// which the progress is told; returns how many the input held.
std::uint64_t copyPart(InputFile& input, std::uint64_t count, OutputFile& output,
                       ProgressTicker& progress) {
  constexpr std::uint64_t kPiece = ProgressTicker::kStep;
  BufferedInput part(input, BufferedInput::kDefaultCapacity, count);
  std::uint64_t done = 0;
  while (done < count) {
    progress.at(part.position());
    const std::uint64_t piece = std::min(count - done, kPiece);
    const std::uint64_t got = part.copyTo(output, done, piece);
    done += got;
    if (got < piece) break;
  }
  return done;
}

// The same for a part the input is known to hold: an input that no longer
// holds it (it shrank during the run) ends the run.
void copyWholePart(InputFile& input, std::uint64_t count, OutputFile& output,
                   ProgressTicker& progress) {
  if (copyPart(input, count, output, progress) < count)
    throw RunError(fileErrorText("Cannot read file", input.path(), "The file has become shorter"));
}

// The size of an input that reads forward, read to its end for it.
std::uint64_t sizeAtEnd(InputFile& input) {
  if (!input.sizeKnown()) BufferedInput(input).skip(UINT64_MAX);
  return input.size();
}

// Puts both parts in place, once the input is closed and the picture, if any,
// is written.
RunOutcome placeParts(InputFile& input, OutputFile& prologue, std::uint64_t prologueBytes,
                      OutputFile& payload, std::uint64_t payloadBytes,
                      const LoaderOutputPaths& names, LogSink& log, const RunOptions& options) {
  input.close();
  payload.flush();
  if (options.beforePlacing && !payload.failed()) options.beforePlacing();
  // A payload that cannot be written leaves the prologue written.
  prologue.commit();
  noteOutput(options, names.prologue, prologueBytes);
  payload.commit();
  noteOutput(options, names.payload, payloadBytes);
  log.appendLine("Done!");
  return RunOutcome::OutputsWritten;
}

// The split of an input that reads forward (a pipe), whose size, and with it
// whether the prologue fits and how large the payload is, is known only at its
// end: both parts are written first, and the log's lines and the report's facts
// follow as a file's would once the split is decided. Nothing is put in place
// before; a prologue that does not fit leaves no trace.
RunOutcome splitForward(InputFile& input, std::int32_t prologueSize, const LoaderOutputPaths& names,
                        LogSink& log, const RunOptions& options) {
  // The report's facts need the size: a run that ends early reads on to the end for them.
  const auto note = [&] {
    if (options.report == nullptr) return;
    const std::uint64_t size = sizeAtEnd(input);
    noteLoader(*options.report, prologueSize, size > kHeaderSize ? size - kHeaderSize : 0);
  };
  const auto invalid = [&] {
    note();
    input.close();
    log.appendLine("Prologue size is invalid!");
    return RunOutcome::NoOutput;
  };
  if (prologueSize < 0) return invalid();
  const auto prologueBytes = static_cast<std::uint64_t>(prologueSize);
  ProgressTicker progress(options.progress, 0);
  OutputFile prologue = openOutput(options, names.prologue);
  if (copyPart(input, prologueBytes, prologue, progress) < prologueBytes) return invalid();
  log.appendLine("Extracting payload...");
  prologue.flush();
  if (prologue.failed()) note();
  prologue.throwIfFailed();
  // Read to the end even when the payload cannot be written: its size is logged first.
  OutputFile payload = openOutput(options, names.payload);
  const std::uint64_t payloadBytes = copyPart(input, UINT64_MAX, payload, progress);
  note();
  log.appendLine("Done!");
  log.appendLine(sizeLine("Payload size: ", static_cast<std::int64_t>(payloadBytes)));
  log.appendLine("Extracting payload...");
  return placeParts(input, prologue, prologueBytes, payload, payloadBytes, names, log, options);
}

}  // namespace

RunOutcome splitLoader(InputFile& input, const BabeHeader& header, const std::string& outputPath,
                       LogSink& log, const RunOptions& options) {
  // "Parologue" is the established spelling of this line, which users and
  // scripts know: it stays, as does "Extracting payload..." before both parts.
  const std::int32_t prologueSize = PrologueSize(header);
  if (!input.sizeKnown()) {
    log.appendLine(sizeLine("Parologue size: ", prologueSize));
    return splitForward(input, prologueSize, loaderOutputPaths(outputPath), log, options);
  }
  const std::uint64_t fileSize = input.size();
  const std::uint64_t behindHeader = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
  if (options.report != nullptr) noteLoader(*options.report, prologueSize, behindHeader);
  log.appendLine(sizeLine("Parologue size: ", prologueSize));
  if (prologueSize < 0 || static_cast<std::uint64_t>(prologueSize) > behindHeader) {
    input.close();
    log.appendLine("Prologue size is invalid!");
    return RunOutcome::NoOutput;
  }
  const auto prologueBytes = static_cast<std::uint64_t>(prologueSize);
  const std::uint64_t payloadBytes = behindHeader - prologueBytes;
  const LoaderOutputPaths names = loaderOutputPaths(outputPath);

  // Both parts are copied from the input as it is read, front to back. Neither
  // replaces its target before the input is closed, since either may be the
  // input itself.
  log.appendLine("Extracting payload...");
  OutputFile prologue = openOutput(options, names.prologue);
  prologue.throwIfFailed();
  ProgressTicker progress(options.progress, fileSize);
  copyWholePart(input, prologueBytes, prologue, progress);
  prologue.flush();
  prologue.throwIfFailed();
  log.appendLine("Done!");
  log.appendLine(sizeLine("Payload size: ", static_cast<std::int64_t>(payloadBytes)));
  log.appendLine("Extracting payload...");
  OutputFile payload = openOutput(options, names.payload);
  if (!payload.failed()) copyWholePart(input, payloadBytes, payload, progress);
  return placeParts(input, prologue, prologueBytes, payload, payloadBytes, names, log, options);
}

}  // namespace drelvik
