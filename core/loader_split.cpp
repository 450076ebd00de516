// The loader split.
#include "loader_split.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "number_forms.hpp"
#include "path_pieces.hpp"
#include "run_error.hpp"

namespace drelvik {
namespace {

// The two parts of the `got` bytes behind the header, when the prologue fits.
void noteLoader(RunReport& report, std::int32_t prologueSize, std::uint64_t got) {
  LoaderFacts facts;
  facts.fileSize = kHeaderSize + got;
  // A size below 0 or beyond `got` leaves both parts unset, so that only the file's size is
  // reported. With 100 bytes read and a prologue of 40, the payload is the 60 bytes at kHeaderSize
  // + 40; a prologue of 100 leaves it empty.
  if (prologueSize >= 0 && static_cast<std::uint64_t>(prologueSize) <= got) {
    const auto prologue = static_cast<std::uint64_t>(prologueSize);
    facts.prologue = LoaderPart{kHeaderSize, prologue};
    facts.payload = LoaderPart{kHeaderSize + prologue, got - prologue};
  }
  report.loader = facts;
}

std::string sizeLine(const char* what, std::int64_t size) {
  return what + decimal(size) + " (0x" + hex(size) + ") bytes.";
}

}  // namespace

RunOutcome splitLoader(InputFile& input, const BabeHeader& header, const std::string& outputPath,
                       LogSink& log, const RunOptions& options) {
  const std::uint64_t fileSize = input.size();
  // The subtraction is unsigned: a file shorter than the header has to give 0 here instead of
  // wrapping round.
  const std::uint64_t behindHeader = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
  if (behindHeader > std::numeric_limits<std::size_t>::max())
    throw RunError(std::string(kOutOfMemory));
  const auto wanted = static_cast<std::size_t>(behindHeader);
  // Page memory rather than the heap: large pages make filling a copy of a big
  // file far cheaper.
  PageBuffer body;
  if (!body.resize(wanted)) throw RunError(std::string(kOutOfMemory));
  // A read may bring fewer bytes than wanted, so the checks and sizes below use `got`.
  const std::size_t got = input.read(body.data(), wanted);
  input.close();

  const std::int32_t prologueSize = PrologueSize(header);
  if (options.report != nullptr) noteLoader(*options.report, prologueSize, got);
  log.appendLine(sizeLine("Parologue size: ", prologueSize));
  // The same test as in noteLoader: changed in one place only, the report and the outputs would
  // disagree. It also keeps `got - prologue` below from wrapping.
  if (prologueSize < 0 || static_cast<std::uint64_t>(prologueSize) > got) {
    log.appendLine("Prologue size is invalid!");
    return RunOutcome::NoOutput;
  }
  const auto prologue = static_cast<std::size_t>(prologueSize);
  // Both outputs are views into `body`, which must stay alive and unresized until the second is
  // delivered.
  const std::span<const std::uint8_t> bytes(body.data(), got);
  const LoaderOutputPaths names = loaderOutputPaths(outputPath);

  log.appendLine("Extracting payload...");
  deliverOutput(options, names.prologue, bytes.first(prologue));
  log.appendLine("Done!");
  log.appendLine(sizeLine("Payload size: ", static_cast<std::int64_t>(got - prologue)));
  log.appendLine("Extracting payload...");
  deliverOutput(options, names.payload, bytes.subspan(prologue));
  log.appendLine("Done!");
  return RunOutcome::OutputsWritten;
}

}  // namespace drelvik
