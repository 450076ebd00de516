// drelvik-cli: argument parsing and the terminal's log.
#include "cli_app.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "core/process.hpp"
#include "core/run_error.hpp"
#include "core/version.hpp"

namespace drelvik {
namespace {

// The log could not be written: the run ends, and so does the program.
struct LogWriteError {
  int error;
};

// Every log line goes to stdout as it is written, ahead of any output that may
// go there too (/dev/stdout), and a log that cannot be written is noticed
// before the run puts its outputs in place.
class StreamLog : public LogSink {
 public:
  explicit StreamLog(std::ostream& out) : out_(out) {}
  void clear() override {}
  void appendLine(std::string_view line) override {
    out_ << line << '\n';
    flush();
  }
  void catchUp() override {}
  void flush() {
    out_.flush();
    check();
  }

 private:
  void check() const {
    if (!out_) throw LogWriteError{errno != 0 ? errno : EIO};
  }
  std::ostream& out_;
};

}  // namespace

int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Takes apart BABE flash files: lays a flash file's blocks out into one raw image, "
      "or splits a loader file into its prologue and payload.",
      "drelvik-cli"};
  ProcessRequest request;
  bool loader = false;
  app.add_flag("--loader", loader,
               "Split INPUT as a loader file into OUTPUT's _PROLOGUE and _PAYLOAD files");
  app.add_option("INPUT", request.inputPath, "The BABE file to read")->required();
  app.add_option("OUTPUT", request.outputPath,
                 "The raw image to write (flash), or the name the loader files are formed from")
      ->required();
  const std::string versionText = std::string("drelvik-cli ") + kVersion;
  app.set_version_flag("--version", versionText);
  app.footer(
      "Exit status: 0 when all outputs were written, 1 when the run ended without them, "
      "2 for a usage error.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << versionText << '\n';
    return 0;
  } catch (const CLI::ParseError& error) {
    err << "drelvik-cli: " << error.what() << '\n'
        << "Usage: drelvik-cli [--loader] [--] INPUT OUTPUT\n"
        << "Try 'drelvik-cli --help' for more information.\n";
    return 2;
  }
  request.mode = loader ? ProcessMode::Loader : ProcessMode::Flash;

  StreamLog log(out);
  try {
    try {
      const RunOutcome outcome = runProcess(request, log);
      log.flush();
      return outcome == RunOutcome::OutputsWritten ? 0 : 1;
    } catch (const RunError& error) {
      log.flush();
      err << errorBoxText(error.what()) << '\n';
      return 1;
    }
  } catch (const LogWriteError& failure) {
    err << "drelvik-cli: cannot write the log: " << std::strerror(failure.error) << '\n';
    return 1;
  }
}

}  // namespace drelvik
