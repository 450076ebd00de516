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

// Copies the next `count` bytes of the input to the start of `output`, read
// front to back in pieces between which the progress is told. An input that
// no longer holds them (it shrank during the run) ends the run.
void copyPart(InputFile& input, std::uint64_t count, OutputFile& output, ProgressTicker& progress) {
  constexpr std::uint64_t kPiece = ProgressTicker::kStep;
  BufferedInput part(input, BufferedInput::kDefaultCapacity, count);
  for (std::uint64_t done = 0; done < count;) {
    progress.at(part.position());
    const std::uint64_t piece = std::min(count - done, kPiece);
    if (part.copyTo(output, done, piece) < piece) {
      throw RunError(
          fileErrorText("Cannot read file", input.path(), "The file has become shorter"));
    }
    done += piece;
  }
}

}  // namespace

RunOutcome splitLoader(InputFile& input, const BabeHeader& header, const std::string& outputPath,
                       LogSink& log, const RunOptions& options) {
  const std::uint64_t fileSize = input.size();
  const std::uint64_t behindHeader = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
  const std::int32_t prologueSize = PrologueSize(header);
  if (options.report != nullptr) noteLoader(*options.report, prologueSize, behindHeader);
  // "Parologue" is the established spelling of this line, which users and
  // scripts know: it stays, as does "Extracting payload..." before both parts.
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
  copyPart(input, prologueBytes, prologue, progress);
  prologue.flush();
  prologue.throwIfFailed();
  log.appendLine("Done!");
  log.appendLine(sizeLine("Payload size: ", static_cast<std::int64_t>(payloadBytes)));
  log.appendLine("Extracting payload...");
  OutputFile payload = openOutput(options, names.payload);
  if (!payload.failed()) copyPart(input, payloadBytes, payload, progress);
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

}  // namespace drelvik
