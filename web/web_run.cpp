// The run behind the browser page. The page's worker puts the input and the
// outputs' folder in the module's file system and calls drelvikRun; the log's
// lines, the share of the input read and the error box's text come back through
// the module's callbacks.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/run_report.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/run_choices.hpp"
#include "core/run/run_end.hpp"

namespace {

// clang-format off
EM_JS(void, sendLogLine, (const char* text, std::size_t length), {
  Module.onLogLine(UTF8ToString(text, length));
});
EM_JS(void, sendProgress, (double read, double size), {
  Module.onProgress(read, size);
});
EM_JS(void, sendError, (const char* text), {
  Module.onRunError(UTF8ToString(text));
});
EM_JS(void, sendPicture, (const char* svg, std::size_t length), {
  Module.onPicture(UTF8ToString(svg, length));
});
// clang-format on

class PageLog final : public drelvik::LogSink {
 public:
  // The page clears its log before it starts a run, and it never waits on one.
  void clear() override {}
  void appendLine(std::string_view line) override { sendLogLine(line.data(), line.size()); }
  void catchUp() override {}
};

}  // namespace

// `format` is one of drelvik-cli's --format names, as the page's list offers
// them; the run's choices are checked as every front end's are.
extern "C" EMSCRIPTEN_KEEPALIVE int drelvikRun(const char* inputPath, const char* outputPath,
                                               int loader, const char* format) {
  PageLog log;
  const drelvik::ProcessRequest request{
      inputPath, outputPath,
      loader != 0 ? drelvik::ProcessMode::Loader : drelvik::ProcessMode::Flash};
  drelvik::RunOptions options;
  try {
    drelvik::applyChoices({request.mode, std::string(format), std::nullopt, std::nullopt}, options);
  } catch (const drelvik::ChoiceError& error) {
    sendError(error.what());
    return drelvik::exit_status::kUsage;
  }
  // Figures in doubles: JavaScript's numbers hold them whole up to 2^53.
  options.progress = [](std::uint64_t read, std::uint64_t size) {
    sendProgress(static_cast<double>(read), static_cast<double>(size));
  };
  // The picture's digest only: no record per block, however many the file holds.
  drelvik::RunReport report;
  report.keepBlocks = false;
  report.keepPicture = true;
  options.report = &report;
  // The status drelvik-cli would exit with for the same run.
  const drelvik::RunEnd end = drelvik::runToEnd(request, log, options);
  if (end.error) sendError(end.error->c_str());
  // A picture where drelvik-cli --picture writes one: after a run that wrote its outputs.
  if (end.exitStatus == drelvik::exit_status::kWritten) {
    const std::string svg = drelvik::pictureSvg(
        drelvik::drawPicture(report, request.mode, options.format, drelvik::kPictureWidth));
    sendPicture(svg.data(), svg.size());
  }
  return end.exitStatus;
}

// The formats the page's list offers, as JSON: [{"name", "label", "ending"}, ...] in
// drelvik-cli's order, the first chosen at start.
extern "C" EMSCRIPTEN_KEEPALIVE const char* drelvikFormats() {
  static const std::string list = [] {
    std::string text = "[";
    for (const drelvik::ImageFormatName& row : drelvik::kImageFormatNames) {
      if (text.size() > 1) text += ',';
      text += std::string(R"({"name":")") + row.name + R"(","label":")" + row.label +
              R"(","ending":")" + row.ending + "\"}";
    }
    return text + "]";
  }();
  return list.c_str();
}
