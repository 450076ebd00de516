// drelvik-cli: argument parsing, and the run's log, map or JSON report on the terminal.
#include "cli_app.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/report_views.hpp"
#include "core/base/run_error.hpp"
#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/run_job.hpp"

namespace drelvik {
namespace {

using exit_status::kNoOutput;
using exit_status::kUsage;

// The formats' names, as the usage line offers them: "raw|elf|...".
std::string formatNames() {
  std::string names;
  for (const ImageFormatName& row : kImageFormatNames)
    names += (names.empty() ? "" : "|") + std::string(row.name);
  return names;
}

// --format's help: the first format is the default, the others are sparse.
std::string formatHelp() {
  std::string others;
  for (std::size_t i = 1; i < std::size(kImageFormatNames); ++i) {
    if (i > 1) others += i + 1 == std::size(kImageFormatNames) ? " or " : ", ";
    others += kImageFormatNames[i].name;
  }
  return std::string("What OUTPUT holds (flash): ") + kImageFormatNames[0].name +
         " (the default; the image, 0xFF in the holes), " + others +
         " (the blocks' data at their addresses, holes left out)";
}

const std::string& usageLine() {
  static const std::string line =
      "Usage: drelvik-cli [--format " + formatNames() +
      "] [--machine NAME|NUMBER]\n"
      "                   [--byte-order big|little] [--strict] [--json] [--picture FILE]\n"
      "                   [--] INPUT OUTPUT\n"
      "       drelvik-cli --loader [--strict] [--json] [--picture FILE] [--] INPUT OUTPUT\n"
      "       drelvik-cli --map [--loader] [--json] [--picture FILE] [--] INPUT\n";
  return line;
}

constexpr const char* kExamples =
    "Examples:\n"
    "  drelvik-cli fw.mbn fw.mbn.raw             lay out fw.mbn's blocks into fw.mbn.raw\n"
    "  drelvik-cli --format elf --machine arm fw.mbn fw.elf\n"
    "                                            the blocks' data at their addresses, as ELF\n"
    "  drelvik-cli --format elf --machine mipsel fw.mbn fw.elf\n"
    "                                            ... for a little-endian MIPS\n"
    "  drelvik-cli --format ihex fw.mbn fw.hex   ... as Intel HEX (srec: as S-records)\n"
    "  drelvik-cli --loader ldr.mbn ldr.raw      write ldr_PROLOGUE.raw and ldr_PAYLOAD.raw\n"
    "  drelvik-cli --map fw.mbn                  print the block map, write nothing\n"
    "  drelvik-cli --map --picture fw.svg fw.mbn ... and draw where every block went\n"
    "  drelvik-cli --json fw.mbn fw.raw          print a JSON report in place of the log\n"
    "  drelvik-cli --strict fw.mbn fw.raw        exit 3 when a block was damaged\n"
    "  drelvik-cli fw.mbn - | sha256sum          the image to stdout, the log to stderr\n"
    "  unzip -p fw.zip fw.mbn | drelvik-cli - fw.raw\n"
    "                                            INPUT '-': read stdin (a pipe works as a file)\n"
    "  drelvik-cli -- -odd.mbn -odd.raw          names beginning with '-' after --\n"
    "\n"
    "Exit status: 0 all outputs written (with --map: the file read to its end); 1 the run\n"
    "ended without them; 2 a usage error; 3 (--strict) written, but a block was damaged.";

// --help's usage is the usage line of the errors: OUTPUT stands in each form that needs it, and
// only --map's goes without.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override {
    return usageLine();
  }
};

// The log (or the report) could not be written: the run ends, and so does the
// program.
struct LogWriteError : RunStopped {
  explicit LogWriteError(int code) : error(code) {}
  // The errno value, which runCli turns into text with strerror.
  int error;
};

// Throws LogWriteError when `out` has failed; errno tells why.
void checkWritten(const std::ostream& out) {
  // errno is read right after the failed write, before another call can change it. A stream need
  // not set it, so 0 is replaced by EIO to keep the message meaningful.
  if (!out) throw LogWriteError(errno != 0 ? errno : EIO);
}

// A run's progress on a terminal: one line on stderr, shown once the run has lasted
// longer than a moment and written over in place, erased before a log line goes to
// the same place and at the end.
class TerminalProgress {
 public:
  static constexpr std::chrono::milliseconds kFirstAfter{500};

  explicit TerminalProgress(std::ostream& err) : err_(err), start_(Clock::now()) {}
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() { erase(); }

  void show(std::uint64_t done, std::uint64_t total) {
    if (Clock::now() - start_ < kFirstAfter) return;
    // A pipe's size is known only at its end: what was read is all there is to show.
    std::string line = total == 0 ? "drelvik-cli: " + std::to_string(done >> 20U) + " MiB read"
                                  : "drelvik-cli: " + std::to_string(done * 100 / total) + " % (" +
                                        std::to_string(done >> 20U) + " of " +
                                        std::to_string(total >> 20U) + " MiB read)";
    // Written over whole: a shorter line leaves no tail of the one before.
    const std::size_t shorterBy = shown_ > line.size() ? shown_ - line.size() : 0;
    err_ << '\r' << line << std::string(shorterBy, ' ');
    if (shorterBy > 0) err_ << std::string(shorterBy, '\b');
    err_.flush();
    shown_ = line.size();
  }
  void erase() {
    if (shown_ == 0) return;
    err_ << '\r' << std::string(shown_, ' ') << '\r';
    err_.flush();
    shown_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  Clock::time_point start_;
  std::size_t shown_ = 0;  // the line's length on the terminal; 0: none
};

// Prints every line to `out` (unless quiet); the run keeps them for a report.
// Each printed line goes out at once, ahead of an image that may go to the same
// place (/dev/stdout), and a log that cannot be written is noticed before the
// run puts its outputs in place.
class CliLog : public LogSink {
 public:
  CliLog(std::ostream& out, bool print, TerminalProgress* progress)
      : out_(out), print_(print), progress_(progress) {}
  void clear() override {}
  void appendLine(std::string_view line) override {
    if (!print_) return;
    if (progress_ != nullptr) progress_->erase();
    out_ << line << '\n';
    out_.flush();
    checkWritten(out_);
  }
  void catchUp() override {}

 private:
  std::ostream& out_;
  bool print_;
  TerminalProgress* progress_;
};

struct CliOptions {
  RunJob job;  // the request, the choices as given, the picture's file, strict
  bool map = false;
  bool json = false;
  bool toStdout = false;         // OUTPUT "-": the image goes to stdout, the texts to stderr
  bool pictureToStdout = false;  // --picture "-": the picture goes there instead
};

int usageError(std::ostream& err, const char* what) {
  err << "drelvik-cli: " << what << '\n'
      << usageLine() << "Try 'drelvik-cli --help' for more information.\n";
  return kUsage;
}

// Checks what CLI11 cannot say in its own terms.
void checkCombination(const CliOptions& options, bool outputGiven) {
  if (options.map && outputGiven)
    throw CLI::ValidationError("--map writes nothing: give INPUT only");
  if (!options.map && !outputGiven) throw CLI::RequiredError("OUTPUT");
  if (options.pictureToStdout && options.toStdout)
    throw CLI::ValidationError("--picture '-' and OUTPUT '-' cannot both go to stdout");
  if (options.toStdout && options.job.request.mode == ProcessMode::Loader) {
    throw CLI::ValidationError(
        "OUTPUT '-' (stdout) takes one image, in flash mode only; a loader file has two parts");
  }
}

int runParsed(CliOptions& options, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  std::ostream& texts = options.toStdout || options.pictureToStdout ? err : out;
  const bool wantReport = options.map || options.json;
  std::optional<TerminalProgress> progress;
  if (errIsTerminal) progress.emplace(err);
  // Erased before every line: stdout and stderr are often the same terminal.
  CliLog log(texts, !wantReport, progress ? &*progress : nullptr);
  RunJob& job = options.job;
  job.keepBlocks = wantReport;
  job.keepLog = wantReport;
  if (progress) {
    job.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress->show(done, total);
    };
  }
  const RunResult result = runJob(job, log);
  progress.reset();
  if (result.stopped) std::rethrow_exception(result.stopped);
  // Refused before anything was read or written, as the arguments' errors are.
  if (result.refusal) return usageError(err, result.refusal->c_str());

  if (options.json) {
    writeJsonReport(texts, result.summary, result.report);
  } else if (options.map) {
    // A file with no valid header has no map: the log says why.
    if (result.report.header.valid) {
      writeBlockMap(texts, job.request.mode, result.report);
    } else {
      for (const std::string& line : result.summary.log) texts << line << '\n';
    }
  }
  texts.flush();
  checkWritten(texts);
  if (result.error()) err << *result.error() << '\n';
  return result.exitStatus();
}

}  // namespace

int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
           bool errIsTerminal) {
  CLI::App app{
      "Takes apart BABE flash files: lays a flash file's blocks out into one raw image, "
      "or splits a loader file into its prologue and payload.",
      "drelvik-cli"};
  // A path is a path on every system: "/data/fw.mbn" is not a Windows-style option.
  app.allow_windows_style_options(false);
  app.formatter(std::make_shared<HelpFormatter>());
  CliOptions options;
  bool loader = false;
  app.add_flag("--loader", loader,
               "Split INPUT as a loader file into OUTPUT's _PROLOGUE and _PAYLOAD files");
  app.add_flag(
      "--map", options.map,
      "Read INPUT and print its block map (flash) or its two parts (loader); write nothing");
  app.add_flag("--json", options.json,
               "Print one JSON object (header, blocks, image, runs, outputs, log, error, exit "
               "status) "
               "in place of the log");
  app.add_flag("--strict", options.job.strict,
               "Exit with 3, after writing, when any block was invalid, truncated, out of range "
               "or overlapping");
  std::string format;
  std::string machine;
  std::string byteOrder;
  app.add_option("--format", format, formatHelp());
  app.add_option("--machine", machine,
                 "The ELF file's machine (e_machine): a number or a name, which also says the "
                 "byte order (arm, armeb, mips, mipsel, ppc, ppcle, i386, riscv, ...); none by "
                 "default");
  app.add_option("--byte-order", byteOrder,
                 "The ELF file's byte order, big or little, whatever the machine's name says; "
                 "without it the name's, and little for a number");
  app.add_option("--picture", options.job.picturePath,
                 "Also write a picture of the image (flash) or of the file's parts (loader) to "
                 "this SVG file ('-' for stdout), once the outputs are written; with --map, the "
                 "only file written")
      ->type_name("FILE");
  app.add_option("INPUT", options.job.request.inputPath,
                 "The BABE file to read ('-' for stdin; a pipe or a FIFO is read front to back)")
      ->required();
  app.add_option("OUTPUT", options.job.request.outputPath,
                 "REQUIRED except with --map: the raw image to write (flash; '-' for stdout), or "
                 "the name the loader files are formed from");
  const std::string versionText = std::string("drelvik-cli ") + kVersion;
  app.set_version_flag("--version", versionText);
  app.footer(kExamples);

  try {
    app.parse(argc, argv);
    RunJob& job = options.job;
    job.request.mode = loader ? ProcessMode::Loader : ProcessMode::Flash;
    const bool outputGiven = app.count("OUTPUT") > 0;
    options.toStdout = outputGiven && job.request.outputPath == "-";
    options.pictureToStdout = job.picturePath == "-";
    job.standardInput = job.request.inputPath == "-";
    if (app.count("--picture") > 0 && job.picturePath.empty())
      throw CLI::ValidationError("--picture: give a file name, or '-' for stdout");
    checkCombination(options, outputGiven);
    // An option given empty is a choice all the same, refused as any unknown one; the
    // run checks them.
    if (app.count("--format") > 0) job.choices.format = format;
    if (app.count("--machine") > 0) job.choices.machine = machine;
    if (app.count("--byte-order") > 0) job.choices.byteOrder = byteOrder;
    if (options.map) job.target = OutputTarget::None;
    if (options.toStdout) job.target = OutputTarget::StandardOutput;
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << versionText << '\n';
    return 0;
  } catch (const CLI::ParseError& error) {
    return usageError(err, error.what());
  }
  try {
    return runParsed(options, out, err, errIsTerminal);
  } catch (const LogWriteError& failure) {
    err << "drelvik-cli: cannot write the log: " << std::strerror(failure.error) << '\n';
    return kNoOutput;
  }
}

}  // namespace drelvik
