// The run behind the browser page. The page's worker puts the input and the
// outputs' folder in the module's file system and calls drelvikRun; the log's
// lines, the share of the input read and the error box's text come back through
// the module's callbacks.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "core/run/form_choices.hpp"
#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/run_job.hpp"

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
// them (none: the run's default); the job checks it, draws the picture where it
// draws one, and tells the progress as it does in every front end.
extern "C" EMSCRIPTEN_KEEPALIVE int drelvikRun(const char* inputPath, const char* outputPath,
                                               int loader, const char* format) {
  PageLog log;
  drelvik::RunJob job;
  job.request = {inputPath, outputPath,
                 loader != 0 ? drelvik::ProcessMode::Loader : drelvik::ProcessMode::Flash};
  if (format != nullptr) job.choices.format = format;
  job.picture = true;
  // Figures in doubles: JavaScript's numbers hold them whole up to 2^53.
  job.progress = [](std::uint64_t read, std::uint64_t size) {
    sendProgress(static_cast<double>(read), static_cast<double>(size));
  };
  const drelvik::RunResult result = drelvik::runJob(job, log);
  if (result.error()) sendError(result.error()->c_str());
  if (result.hasPicture()) {
    const std::string svg = drelvik::pictureSvg(result.picture(drelvik::kPictureWidth));
    sendPicture(svg.data(), svg.size());
  }
  return result.exitStatus();
}

// The form's choices (core/run/form_choices.hpp), kept by the page as two numbers:
// Loader (0 or 1) and the Flash choice's place in the list. `event` 0 only shows them,
// 1 sets Loader to `value`, 2 picks the list's entry `value`. Returns JSON:
// {"loader", "flash", "shown", "listEnabled", "machineEnabled", "ending", "outputChanged"};
// Output's new text, when it changes, is drelvikFormOutput()'s.
namespace {
std::string formOutput;
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* drelvikFormChoice(int loader, int flash, int event,
                                                              int value, const char* output) {
  static std::string text;
  const auto formats = static_cast<int>(std::size(drelvik::kImageFormatNames));
  drelvik::FormChoices choices(
      loader != 0, drelvik::kImageFormatNames[flash >= 0 && flash < formats ? flash : 0].format);
  const std::string shownOutput = output != nullptr ? output : "";
  const drelvik::FormView view = event == 1   ? choices.setLoader(value != 0, shownOutput)
                                 : event == 2 ? choices.chooseFormat(value, shownOutput)
                                              : choices.view();
  formOutput = view.output.value_or(shownOutput);
  const auto flag = [](bool on) { return on ? "true" : "false"; };
  text = std::string(R"({"loader":)") + flag(choices.loader()) + R"(,"flash":)" +
         std::to_string(static_cast<int>(choices.flashChoice())) + R"(,"shown":)" +
         std::to_string(static_cast<int>(view.shown)) + R"(,"listEnabled":)" +
         flag(view.listEnabled) + R"(,"machineEnabled":)" + flag(view.machineEnabled) +
         R"(,"ending":")" + choices.ending() + R"(","outputChanged":)" +
         flag(view.output.has_value()) + "}";
  return text.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* drelvikFormOutput() { return formOutput.c_str(); }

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
