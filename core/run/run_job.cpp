// One run, as every front end asks for it.
#include "core/run/run_job.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/process.hpp"

namespace drelvik {
namespace {

// The job's cancel flag was seen set: the run ends as an interrupt ends it.
struct Cancelled : RunStopped {};

// The front end's log, and the lines kept for the summary when asked.
class JobLog final : public LogSink {
 public:
  explicit JobLog(LogSink& log) : log_(log) {}
  void keepInto(LogLines* lines) { kept_ = lines; }

  void clear() override {
    if (kept_ != nullptr) kept_->clear();
    log_.clear();
  }
  void appendLine(std::string_view line) override {
    if (kept_ != nullptr) kept_->push_back(line);
    log_.appendLine(line);
  }
  void catchUp() override { log_.catchUp(); }

 private:
  LogSink& log_;
  LogLines* kept_ = nullptr;
};

// The engine's progress hook (every few MiB of input): the cancel flag and the front
// end's check each time, the front end's progress only now and then.
class JobTicks {
 public:
  explicit JobTicks(const RunJob& job) : job_(job), throttle_(ProgressThrottle::Clock::now()) {}

  void operator()(std::uint64_t read, std::uint64_t size) {
    checkCancel();
    if (job_.check) job_.check();
    total_ = size;
    if (job_.progress && throttle_.due(read, size, ProgressThrottle::Clock::now()))
      job_.progress(read, size);
  }

  void checkCancel() const {
    if (job_.cancel != nullptr && job_.cancel->load(std::memory_order_relaxed)) throw Cancelled{};
  }

  // The input read through: the last call, at the total, unless it was made already. A
  // total of 0 is not known (a pipe's): there is none to end at.
  void atEnd() {
    if (job_.progress && total_.value_or(0) > 0 && throttle_.dueAtEnd(*total_))
      job_.progress(*total_, *total_);
  }

 private:
  const RunJob& job_;
  ProgressThrottle throttle_;
  std::optional<std::uint64_t> total_;  // once the run has told it
};

// The run, and its picture's file when one is asked for. The picture's file is opened
// first, so that one that cannot be created ends the run before any output is written,
// and the picture is written out in full (into its device or standard output, or into
// its temporary file) before the first output is put in place, so that one that cannot
// be written ends the run with no output in place either. It is put in place last.
RunOutcome processJob(const RunJob& job, LogSink& log, RunOptions& options, RunResult& result,
                      JobTicks& ticks) {
  const bool toStdout = job.picturePath == "-";
  std::unique_ptr<OutputFile> picture;
  if (!job.picturePath.empty()) {
    // Told apart from the input and the outputs before it is created.
    checkFilesApart(job.request, options);
    // Made in place: an output file is neither copied nor moved.
    picture.reset(toStdout ? new OutputFile(OutputFile::standardOutput())
                           : new OutputFile(job.picturePath));
    picture->throwIfFailed();
  }
  std::uint64_t pictureBytes = 0;
  bool drawn = false;
  const auto writePicture = [&] {
    const std::string svg = pictureSvg(result.picture(job.pictureWidth));
    picture->writeAt(0, {reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
    picture->deliver();
    pictureBytes = svg.size();
    drawn = true;
  };
  // Every output complete: the last look at the cancel flag and the last progress call,
  // then the picture written out.
  options.beforePlacing = [&] {
    ticks.checkCancel();
    ticks.atEnd();
    if (picture) writePicture();
  };
  const RunOutcome outcome = processRequest(job.request, log, options);
  ticks.atEnd();
  if (!picture || outcome != RunOutcome::OutputsWritten) return outcome;
  if (!drawn) writePicture();
  picture->commit();
  result.report.outputs.push_back(
      {toStdout ? std::string("-") : fullPath(job.picturePath), pictureBytes});
  return outcome;
}

}  // namespace

int pictureWidthWithin(std::int64_t width) {
  return static_cast<int>(std::clamp<std::int64_t>(width, kMinPictureWidth, kMaxPictureWidth));
}

Picture pictureOf(const RunReport& report, ProcessMode mode, ImageFormat format,
                  std::int64_t width) {
  const int pixels = pictureWidthWithin(width);
  if (report.keepPicture || !report.keepBlocks || mode == ProcessMode::Loader)
    return drawPicture(report, mode, format, pixels);
  return drawPicture(PictureDigest::of(report), report, mode, format, pixels);
}

bool RunResult::hasPicture() const { return hasPictureAfter(summary.exitStatus); }

Picture RunResult::picture(std::int64_t width) const {
  return pictureOf(report, summary.mode, summary.format, width);
}

RunResult runJob(const std::function<RunJob()>& takeJob, LogSink& log) {
  RunResult result;
  result.summary.exitStatus = exit_status::kNoOutput;
  JobLog jobLog(log);
  jobLog.clear();
  jobLog.catchUp();
  RunJob job;
  try {
    job = takeJob();
    if (job.keepLog) jobLog.keepInto(&result.summary.log);
    result.summary.mode = job.request.mode;
    result.summary.input = job.standardInput ? "-" : fullPath(job.request.inputPath);
    result.report.keepBlocks = job.keepBlocks;
    result.report.keepPicture = job.picture || !job.picturePath.empty();
    RunOptions options;
    RunChoices choices = job.choices;
    choices.mode = job.request.mode;
    try {
      applyChoices(choices, options);
    } catch (const ChoiceError&) {
      result.choiceRefused = true;
      throw;
    }
    result.summary.format = options.format;
    if (options.format == ImageFormat::Elf) result.summary.byteOrder = options.elfByteOrder;
    result.elfMachine = options.elfMachine;
    options.standardInput = job.standardInput;
    options.target = job.target;
    options.picturePath = job.picturePath;
    options.report = &result.report;
    JobTicks ticks(job);
    options.progress = [&ticks](std::uint64_t read, std::uint64_t size) { ticks(read, size); };
    ticks.checkCancel();
    result.summary.exitStatus = exit_status::of(processJob(job, jobLog, options, result, ticks));
  } catch (const Cancelled&) {
    result.cancelled = true;
    result.summary.error = kCancelledText;
    result.summary.exitStatus = exit_status::kNoOutput;
    return result;
  } catch (const RunStopped&) {
    result.stopped = std::current_exception();
    result.summary.exitStatus = exit_status::kNoOutput;
    return result;
  } catch (const UsageError& error) {
    result.refusal = error.what();
    result.summary.error = errorBoxText(error.what());
    result.summary.exitStatus = exit_status::kUsage;
    return result;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: it goes on unwinding
#endif
  } catch (const std::bad_alloc&) {
    result.summary.error = errorBoxText(kOutOfMemory);
    result.summary.exitStatus = exit_status::kNoOutput;
    return result;
  } catch (...) {
    result.summary.error = errorMessage(std::current_exception());
    result.summary.exitStatus = exit_status::kNoOutput;
    return result;
  }
  if (job.strict && result.summary.exitStatus == exit_status::kWritten &&
      result.report.blockEvents > 0) {
    result.summary.exitStatus = exit_status::kDamaged;
  }
  return result;
}

RunResult runJob(const RunJob& job, LogSink& log) {
  return runJob([&job] { return job; }, log);
}

}  // namespace drelvik
