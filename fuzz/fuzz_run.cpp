// Fuzz target: one whole run in each mode on the fuzzer's bytes, its log and outputs
// checked against a plain model of the layout written from the file format alone
// (flash_model.hpp). The flash run writes the format two unread header bytes choose
// from the engine's table (fuzz_choices.hpp); its output is read back by the readers
// of tests/support (output_checks.hpp), its report and picture held to the model
// (report_checks.hpp), and the work folder must hold nothing else (work_dir.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/run/process.hpp"
#include "fuzz/flash_model.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_choices.hpp"
#include "fuzz/output_checks.hpp"
#include "fuzz/report_checks.hpp"
#include "fuzz/work_dir.hpp"
#include "tests/support/memory_log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define DRELVIK_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRELVIK_FUZZ_ASAN 1
#endif
#endif

#ifdef DRELVIK_FUZZ_ASAN
// A smaller quarantine lets the run's 1 MiB buffers (the read buffer and the
// output's piece buffer) reuse mapped pages: with the default one every run
// page-faults on fresh memory, at half the speed.
extern "C" const char* __asan_default_options() {  // NOLINT: name fixed by the sanitizer
  return "quarantine_size_mb=16";
}
#endif

namespace drelvik::fuzz {
namespace {

struct RunResult {
  std::vector<std::string> lines;
  bool outputsWritten = false;
  std::string error;  // the RunError's text, empty when none
};

// The one call into the engine: a whole run, its log lines and how it ended.
RunResult run(ProcessMode mode, const std::string& input, const std::string& output,
              RunOptions options = {}) {
  testing::MemoryLog log;
  RunResult result;
  try {
    result.outputsWritten =
        runProcess({input, output, mode}, log, options) == RunOutcome::OutputsWritten;
  } catch (const RunError& error) {
    result.error = error.what();
  }
  result.lines = std::move(log.lines);
  return result;
}

using Outputs = std::vector<std::string>;

Outputs checkInvalidHeaderRun(const RunResult& result) {
  check(result.error.empty() && !result.outputsWritten,
        "an invalid header must end the run quietly");
  check(result.lines == std::vector<std::string>{"Reading BABE header...", "Header is invalid!"},
        "log of an invalid header");
  return {};
}

// Most inputs take the plain run; a share also checks the report, so both paths
// stay under the fuzzer.
bool wantsReport(std::span<const std::uint8_t> input) {
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : input) hash = (hash ^ byte) * 16777619U;
  return hash % 4 == 0;
}

// A run of a valid header: the header's report, then the model's lines, and an output.
void checkFlashLog(const RunResult& result, const FlashModel& model) {
  // Eight lines of header report come first: they are the header tests' business.
  constexpr std::size_t kReportLines = 8;
  check(result.lines.size() > kReportLines &&
            result.lines[kReportLines] == "Extracting raw content...",
        "flash log must reach \"Extracting raw content...\" after the header report");
  const std::vector<std::string> tail(result.lines.begin() + kReportLines, result.lines.end());

  if (!result.error.empty())
    fail("a flash run of a small image ended with \"" + result.error + "\"");
  check(result.outputsWritten, "a valid flash header must lead to an output");
  if (tail != model.lines) {
    std::string text;
    for (const std::string& line : tail) text += "\n  " + line;
    text += "\nexpected:";
    for (const std::string& line : model.lines) text += "\n  " + line;
    fail("flash log differs from the model:" + text);
  }
}

// Each mode's check returns the names of the files its run must have left.
Outputs checkFlash(std::span<const std::uint8_t> input, const FlashChoice& choice) {
  const bool valid = headerIsValid(input);
  const FlashModel model = valid ? modelFlash(input) : FlashModel{};
  if (model.imageSize > kLargestImage) return {};

  const std::string outputName = std::string("out") + rowOf(choice.format).ending;
  const std::string output = workDir().file(outputName);
  RunReport report;
  report.keepPicture = true;
  RunOptions options;
  options.report = wantsReport(input) ? &report : nullptr;
  options.format = choice.format;
  options.elfMachine = choice.target.machine;
  options.elfByteOrder = choice.target.byteOrder;
  const RunResult result =
      run(ProcessMode::Flash, workDir().file(choice.inputName), output, options);
  if (!valid) return checkInvalidHeaderRun(result);

  checkFlashLog(result, model);
  const Bytes image = expectedImage(input, model);
  const std::optional<std::uint32_t> origin = modelOrigin(model);
  const std::vector<DataRun> runs = modelRuns(model, origin.value_or(0));
  if (const OutputCheck checkOutput = outputCheckOf(choice.format)) {
    checkOutput({output, image, runs, origin, choice});
  } else {
    check(std::filesystem::is_regular_file(output), "the flash run's output is missing");
  }
  if (options.report != nullptr) {
    checkReport(report, model);
    checkPicture(report, input);
  }
  return {outputName};
}

Outputs checkLoader(std::span<const std::uint8_t> input, const std::string& inputName) {
  const RunResult result =
      run(ProcessMode::Loader, workDir().file(inputName), workDir().file("out.bin"));
  if (!headerIsValid(input)) return checkInvalidHeaderRun(result);

  check(result.error.empty(), "a loader run of a small file must not fail");
  constexpr std::size_t kSizeLine = 7;  // behind the seven header lines
  check(result.lines.size() > kSizeLine && result.lines[kSizeLine].starts_with("Parologue size: "),
        "loader log must report the prologue size after the header report");
  const std::int32_t prologue = le32(input, 552);
  const std::uint64_t behind = input.size() - kHeaderSize;
  if (prologue < 0 || static_cast<std::uint64_t>(prologue) > behind) {
    check(!result.outputsWritten && result.lines.size() == kSizeLine + 2 &&
              result.lines.back() == "Prologue size is invalid!",
          "a prologue that does not fit must end the run");
    return {};
  }
  check(result.outputsWritten && result.lines.size() == kSizeLine + 6 &&
            result.lines.back() == "Done!",
        "a fitting prologue must lead to both files");
  check(result.lines[kSizeLine + 3].starts_with(
            "Payload size: " + std::to_string(behind - static_cast<std::uint64_t>(prologue)) +
            " (0x"),
        "payload size line");
  const auto split = static_cast<std::ptrdiff_t>(kHeaderSize) + prologue;
  const Bytes expectedPrologue(input.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
                               input.begin() + split);
  const Bytes expectedPayload(input.begin() + split, input.end());
  check(readFile(workDir().file("out_PROLOGUE.bin")) == expectedPrologue, "prologue bytes");
  check(readFile(workDir().file("out_PAYLOAD.bin")) == expectedPayload, "payload bytes");
  return {"out_PROLOGUE.bin", "out_PAYLOAD.bin"};
}

// Both runs of one input and the folder they leave.
void testOneInput(std::span<const std::uint8_t> input) {
  const FlashChoice choice = chooseFlash(input);
  writeInput(workDir().file(choice.inputName), input);
  // The two runs write different names, so one look at the folder serves both.
  Outputs outputs = checkFlash(input, choice);
  const Outputs loaderOutputs = checkLoader(input, choice.inputName);
  outputs.insert(outputs.end(), loaderOutputs.begin(), loaderOutputs.end());
  expectFilesAndClear(choice.inputName, outputs);
}

}  // namespace
}  // namespace drelvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drelvik::fuzz::testOneInput({data, size});
  return 0;
}
