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

// Copies `count` bytes of the input from `offset` to the start of `output`, in
// pieces between which the progress is told. An input that no longer holds
// them (it shrank during the run) ends the run.
void copyPart(const InputFile& input, std::uint64_t offset, std::uint64_t count, OutputFile& output,
              ProgressTicker& progress) {
  constexpr std::uint64_t kPiece = ProgressTicker::kStep;
  std::uint64_t done = 0;
  do {
    progress.at(offset + done);
    const std::uint64_t piece = std::min(count - done, kPiece);
    if (output.copyFrom(input, offset + done, done, piece) < piece) {
      throw RunError(
          fileErrorText("Cannot read file", input.path(), "The file has become shorter"));
    }
    done += piece;
  } while (done < count);
}

// Copies up to `count` bytes of an input that reads forward to the start of
// `output`, in pieces between which the progress is told; returns how many it
// held (fewer only at its end).
std::uint64_t copyForward(BufferedInput& input, std::uint64_t count, OutputFile& output,
                          ProgressTicker& progress) {
  constexpr std::uint64_t kPiece = ProgressTicker::kStep;
  std::uint64_t done = 0;
  while (done < count) {
    progress.at(input.position());
    const std::uint64_t piece = std::min(count - done, kPiece);
    const std::uint64_t got = input.copyTo(output, done, static_cast<std::size_t>(piece));
    done += got;
    if (got < piece) break;
  }
  return done;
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
  BufferedInput bytes(input);
  // The report's facts need the size: a run that ends early reads on to the end for them.
  const auto note = [&] {
    if (options.report == nullptr) return;
    const std::uint64_t size = bytes.sizeAtEnd();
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
  if (copyForward(bytes, prologueBytes, prologue, progress) < prologueBytes) return invalid();
  log.appendLine("Extracting payload...");
  if (prologue.failed()) note();
  prologue.throwIfFailed();
  // Read to the end even when the payload cannot be written: its size is logged first.
  OutputFile payload = openOutput(options, names.payload);
  const std::uint64_t payloadBytes = copyForward(bytes, UINT64_MAX, payload, progress);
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

  // Both parts are copied range by range from the input. Neither replaces its
  // target before the input is closed, since either may be the input itself.
  log.appendLine("Extracting payload...");
  OutputFile prologue = openOutput(options, names.prologue);
  prologue.throwIfFailed();
  ProgressTicker progress(options.progress, fileSize);
  copyPart(input, kHeaderSize, prologueBytes, prologue, progress);
  prologue.throwIfFailed();
  log.appendLine("Done!");
  log.appendLine(sizeLine("Payload size: ", static_cast<std::int64_t>(payloadBytes)));
  log.appendLine("Extracting payload...");
  OutputFile payload = openOutput(options, names.payload);
  if (!payload.failed())
    copyPart(input, kHeaderSize + prologueBytes, payloadBytes, payload, progress);
  return placeParts(input, prologue, prologueBytes, payload, payloadBytes, names, log, options);
}

}  // namespace drelvik
