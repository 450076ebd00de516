// One run, as every front end asks for it (drelvik-cli, the module, the page and both
// windows) and what it gets back: the one place that decides how a run behaves.
//
// - Choices: the choices as the user gave them (RunChoices) are checked here, after the
//   request is taken; one the run cannot take is refused before anything is read or
//   written, and so are two of its files that are one (checkFilesApart). A refusal ends
//   with exit status 2 (exit_status::kUsage) in every front end, its text in `refusal`
//   and, as the error box shows it, in `summary.error`.
// - What is kept follows from what is asked: a record per block and run only with
//   `keepBlocks`, the picture's digest (a size that does not grow with the file) only
//   with `picture` or a `picturePath`, the log's lines only with `keepLog`. The report's
//   header, counts, image, loader facts and outputs are always there.
// - The picture: a run has one only when it wrote its outputs (exit status 0, or 3 under
//   `strict`; with OutputTarget::None, when it read the file to its end). After an
//   invalid header, an error, a refusal or a cancel there is none, in every front end.
//   It is drawn at any width (RunResult::picture), kept within the picture's limits; a
//   `picturePath` gets it at `pictureWidth`, written out before the first output is put
//   in place and put in place last.
// - Errors: a file that cannot be opened, created or written, or memory that cannot be
//   had, ends the run with exit status 1 and the error box's text in `summary.error`;
//   its outputs are gone. `strict`: a run that wrote its outputs but needed a "Block #..."
//   line ends with exit status 3.
// - Progress: `progress(done, total)` gets the bytes of the input read of its size, at
//   most every kProgressEvery and only once another 1 % of the input has been read
//   (whichever comes later), the figures always rising; the last call is at the total,
//   once the run has read its input through. An input whose size is known only at its
//   end (a pipe) has a total of 0 and no last call. It is called on the run's thread; it may
//   throw a RunStopped of the front end's to end the run.
// - Cancel: `cancel` set (from any thread) ends the run as an interrupt
//   does: no temporary file is left, an existing output stays as it was, the log keeps
//   its lines so far. The run ends with `cancelled`, the error text "Cancelled." and exit
//   status 1 (exit_status::kNoOutput), as an interrupted run's report has. The run looks
//   at it every few MiB of input and once more just before its first output is put in
//   place; a cancel after that comes too late: the run is written.
// - A front end's own RunStopped (thrown from its log, its progress or `check`) ends the
//   run as a cancel does, its outputs gone; the result holds it in `stopped`, with the
//   report and log so far, for the front end to raise again. A thread's forced end passes
//   through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/base/log_sink.hpp"
#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/files/run_outputs.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/picture.hpp"
#include "core/run/report_walk.hpp"
#include "core/run/run_choices.hpp"

namespace drelvik {

// How far a run has got: bytes of the input read, of its size.
using JobProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The least time between two progress calls.
inline constexpr std::chrono::milliseconds kProgressEvery{125};

// When a progress figure goes on to the front end: once kProgressEvery has passed since
// the last one (or the start) and the figure has risen by 1 % of the total or more.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Clock::time_point start) : last_(start) {}
  // Whether `done` of `total` at `now` goes on; it is noted as shown if so.
  bool due(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
    if (done <= shown_ || done - shown_ < total / 100 || now - last_ < kProgressEvery) return false;
    last_ = now;
    shown_ = done;
    return true;
  }
  // The last figure: whether `total` goes on (it has not yet).
  bool dueAtEnd(std::uint64_t total) {
    if (shown_ == total) return false;
    shown_ = total;
    return true;
  }

 private:
  Clock::time_point last_;
  std::uint64_t shown_ = 0;
};

// The error text of a cancelled run.
inline constexpr const char* kCancelledText = "Cancelled.";

// What a front end asks for.
struct RunJob {
  ProcessRequest request;
  // The input is the process's standard input, read front to back; the request's
  // input path only names it ("-", which the summary shows).
  bool standardInput = false;
  // As the user typed or picked them; their mode is the request's.
  RunChoices choices;
  OutputTarget target = OutputTarget::Files;
  bool keepBlocks = false;  // a record per block and run: a map, a JSON report, the module
  bool keepLog = false;     // the log's lines in the summary
  bool picture = false;     // the picture, drawn from the result at any width
  std::string picturePath;  // also write the picture as SVG here ("-": standard output)
  int pictureWidth = kPictureWidth;
  bool strict = false;
  JobProgress progress;
  // Set to true, from any thread, to cancel the run; none: it cannot be cancelled. The
  // flag must outlive the run.
  const std::atomic<bool>* cancel = nullptr;
  // Called as often as the run looks at `cancel` (every few MiB), for a front end's own
  // check (a signal seen by an interpreter); it may throw a RunStopped of its own.
  std::function<void()> check;
};

// What it gets back.
struct RunResult {
  // The input (made absolute), mode, format and byte order, the log (with keepLog),
  // the error box's text and the exit status.
  RunSummary summary;
  RunReport report;
  // The text of a refusal (a choice the run cannot take, two of its files that are one),
  // as drelvik-cli shows it after its name; `choiceRefused` tells which.
  std::optional<std::string> refusal;
  bool choiceRefused = false;
  bool cancelled = false;
  // The front end's own RunStopped that ended the run; none otherwise.
  std::exception_ptr stopped;
  // The run's ELF machine and byte order, as its choices gave them.
  std::uint16_t elfMachine = 0;

  int exitStatus() const { return summary.exitStatus; }
  const std::optional<std::string>& error() const { return summary.error; }
  // The picture rule above.
  bool hasPicture() const;
  // The picture `width` pixels wide (pictureOf). hasPicture() must be true.
  Picture picture(std::int64_t width) const;
};

// The picture rule, from a run's exit status: whether its outputs were written.
constexpr bool hasPictureAfter(int exitStatus) {
  return exitStatus == exit_status::kWritten || exitStatus == exit_status::kDamaged;
}

// A width as the picture takes it: within kMinPictureWidth and kMaxPictureWidth.
int pictureWidthWithin(std::int64_t width);

// The picture of a run `width` pixels wide (any number: kept within the picture's
// limits), from its report's digest, or from the records it kept (keepBlocks).
Picture pictureOf(const RunReport& report, ProcessMode mode, ImageFormat format,
                  std::int64_t width);

// Performs one run. The log is cleared and the window catches up first; only then is
// the job taken, so that what the user typed up to that moment counts.
RunResult runJob(const std::function<RunJob()>& takeJob, LogSink& log);
RunResult runJob(const RunJob& job, LogSink& log);

}  // namespace drelvik
