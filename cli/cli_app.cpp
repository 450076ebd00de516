// drelvik-cli: argument parsing, and the run's log, map or JSON report on the terminal.
#include "cli_app.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/report_views.hpp"
#include "core/base/log_lines.hpp"
#include "core/base/run_error.hpp"
#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/run_choices.hpp"
#include "core/run/run_end.hpp"

namespace drelvik {
namespace {

using exit_status::kNoOutput;
using exit_status::kUsage;

constexpr const char* kUsageLine =
    "Usage: drelvik-cli [--format raw|elf|ihex|srec] [--machine NAME|NUMBER]\n"
    "                   [--byte-order big|little] [--strict] [--json] [--picture FILE]\n"
    "                   [--] INPUT OUTPUT\n"
    "       drelvik-cli --loader [--strict] [--json] [--picture FILE] [--] INPUT OUTPUT\n"
    "       drelvik-cli --map [--loader] [--json] [--picture FILE] [--] INPUT\n";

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
    return kUsageLine;
  }
};

// The log (or the report) could not be written: the run ends, and so does the
// program.
struct LogWriteError : RunStopped {
  explicit LogWriteError(int code) : error(code) {}
  int error;
};

// Throws LogWriteError when `out` has failed; errno tells why.
void checkWritten(const std::ostream& out) {
  if (!out) throw LogWriteError(errno != 0 ? errno : EIO);
}

// Prints every line to `out` (unless quiet) and keeps them, compactly, for the
// JSON report.
// Each printed line goes out at once, ahead of an image that may go to the same
// place (/dev/stdout), and a log that cannot be written is noticed before the
// run puts its outputs in place.
class CliLog : public LogSink {
 public:
  CliLog(std::ostream& out, bool print, bool keep) : out_(out), print_(print), keep_(keep) {}
  void clear() override { lines_.clear(); }
  void appendLine(std::string_view line) override {
    if (print_) {
      out_ << line << '\n';
      out_.flush();
      checkWritten(out_);
    }
    if (keep_) lines_.push_back(line);
  }
  void catchUp() override {}

  LogLines& lines() { return lines_; }

 private:
  std::ostream& out_;
  bool print_;
  bool keep_;
  LogLines lines_;
};

struct CliOptions {
  ProcessRequest request;
  bool map = false;
  bool json = false;
  bool strict = false;
  bool toStdout = false;         // OUTPUT "-": the image goes to stdout, the texts to stderr
  bool pictureToStdout = false;  // --picture "-": the picture goes there instead
  RunOptions run;                // the format, ELF machine and byte order chosen
};

int usageError(std::ostream& err, const char* what) {
  err << "drelvik-cli: " << what << '\n'
      << kUsageLine << "Try 'drelvik-cli --help' for more information.\n";
  return kUsage;
}

// Checks what CLI11 cannot say in its own terms.
void checkCombination(const CliOptions& options, bool outputGiven) {
  if (options.map && outputGiven)
    throw CLI::ValidationError("--map writes nothing: give INPUT only");
  if (!options.map && !outputGiven) throw CLI::RequiredError("OUTPUT");
  if (options.pictureToStdout && options.toStdout)
    throw CLI::ValidationError("--picture '-' and OUTPUT '-' cannot both go to stdout");
  if (options.toStdout && options.request.mode == ProcessMode::Loader) {
    throw CLI::ValidationError(
        "OUTPUT '-' (stdout) takes one image, in flash mode only; a loader file has two parts");
  }
}

int runParsed(const CliOptions& options, std::ostream& out, std::ostream& err) {
  std::ostream& texts = options.toStdout || options.pictureToStdout ? err : out;
  const bool wantReport = options.map || options.json;
  CliLog log(texts, !wantReport, wantReport);
  // --strict alone needs only the count of the blocks' events: no record per
  // block, however many blocks the file holds.
  RunReport report;
  report.keepBlocks = wantReport;
  RunOptions runOptions = options.run;
  if (wantReport || options.strict) runOptions.report = &report;

  RunSummary summary;
  summary.mode = options.request.mode;
  summary.format = runOptions.format;
  if (runOptions.format == ImageFormat::Elf) summary.byteOrder = runOptions.elfByteOrder;
  const RunEnd end = runToEnd(options.request, log, runOptions, options.strict);
  summary.error = end.error;
  summary.exitStatus = end.exitStatus;

  if (options.json) {
    summary.input = options.run.standardInput ? "-" : fullPath(options.request.inputPath);
    summary.log = std::move(log.lines());
    writeJsonReport(texts, summary, report);
  } else if (options.map) {
    // A file with no valid header has no map: the log says why.
    if (report.header.valid) {
      writeBlockMap(texts, options.request.mode, report);
    } else {
      for (const std::string& line : log.lines()) texts << line << '\n';
    }
  }
  texts.flush();
  checkWritten(texts);
  if (summary.error) err << *summary.error << '\n';
  return summary.exitStatus;
}

}  // namespace

int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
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
  app.add_flag("--strict", options.strict,
               "Exit with 3, after writing, when any block was invalid, truncated, out of range "
               "or overlapping");
  std::string format;
  std::string machine;
  std::string byteOrder;
  app.add_option("--format", format,
                 "What OUTPUT holds (flash): raw (the default; the image, 0xFF in the holes), elf, "
                 "ihex or srec (the blocks' data at their addresses, holes left out)");
  app.add_option("--machine", machine,
                 "The ELF file's machine (e_machine): a number or a name, which also says the "
                 "byte order (arm, armeb, mips, mipsel, ppc, ppcle, i386, riscv, ...); none by "
                 "default");
  app.add_option("--byte-order", byteOrder,
                 "The ELF file's byte order, big or little, whatever the machine's name says; "
                 "without it the name's, and little for a number");
  app.add_option("--picture", options.run.picturePath,
                 "Also write a picture of the image (flash) or of the file's parts (loader) to "
                 "this SVG file ('-' for stdout), once the outputs are written; with --map, the "
                 "only file written")
      ->type_name("FILE");
  app.add_option("INPUT", options.request.inputPath,
                 "The BABE file to read ('-' for stdin; a pipe or a FIFO is read front to back)")
      ->required();
  app.add_option("OUTPUT", options.request.outputPath,
                 "REQUIRED except with --map: the raw image to write (flash; '-' for stdout), or "
                 "the name the loader files are formed from");
  const std::string versionText = std::string("drelvik-cli ") + kVersion;
  app.set_version_flag("--version", versionText);
  app.footer(kExamples);

  try {
    app.parse(argc, argv);
    options.request.mode = loader ? ProcessMode::Loader : ProcessMode::Flash;
    const bool outputGiven = app.count("OUTPUT") > 0;
    options.toStdout = outputGiven && options.request.outputPath == "-";
    options.pictureToStdout = options.run.picturePath == "-";
    options.run.standardInput = options.request.inputPath == "-";
    if (app.count("--picture") > 0 && options.run.picturePath.empty())
      throw CLI::ValidationError("--picture: give a file name, or '-' for stdout");
    checkCombination(options, outputGiven);
    // An option given empty is a choice all the same, refused as any unknown one.
    RunChoices choices{options.request.mode, std::nullopt, std::nullopt, std::nullopt};
    if (app.count("--format") > 0) choices.format = format;
    if (app.count("--machine") > 0) choices.machine = machine;
    if (app.count("--byte-order") > 0) choices.byteOrder = byteOrder;
    applyChoices(choices, options.run);
    if (options.map) options.run.target = OutputTarget::None;
    if (options.toStdout) options.run.target = OutputTarget::StandardOutput;
    // Refused here as a usage error, before the run, which checks it again.
    checkFilesApart(options.request, options.run);
  } catch (const UsageError& error) {
    return usageError(err, error.what());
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
    return runParsed(options, out, err);
  } catch (const LogWriteError& failure) {
    err << "drelvik-cli: cannot write the log: " << std::strerror(failure.error) << '\n';
    return kNoOutput;
  }
}

}  // namespace drelvik
