// drelvik-cli: argument parsing and the terminal's log.
#include "cli_app.hpp"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

#include "core/process.hpp"
#include "core/run_error.hpp"
#include "core/version.hpp"

namespace drelvik {
namespace {

// Every log line goes to stdout as it is written.
class StreamLog : public LogSink {
 public:
  explicit StreamLog(std::ostream& out) : out_(out) {}
  void clear() override {}
  void appendLine(std::string_view line) override { out_ << line << '\n'; }
  void catchUp() override {}

 private:
  std::ostream& out_;
};

}  // namespace

int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Takes apart BABE flash files: lays a flash file's blocks out into one raw image, "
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
  app.footer("Exit status: 0 when all outputs were written, 1 when the run ended without them, "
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
    const RunOutcome outcome = runProcess(request, log);
    out.flush();
    return outcome == RunOutcome::OutputsWritten ? 0 : 1;
  } catch (const RunError& error) {
    out.flush();
    err << errorBoxText(error.what()) << '\n';
    return 1;
  }
}

}  // namespace drelvik
