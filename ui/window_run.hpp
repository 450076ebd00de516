// A window's run on a thread of its own, for the Qt and the Win32 window alike: the window
// takes the job from its fields, the run works beside the window's thread and hands its log
// lines, its progress and its result over to it, and the job's cancel ends it. Standard
// library and core/ only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log_sink.hpp"
#include "core/base/run_error.hpp"
#include "core/run/run_job.hpp"

namespace drelvik {

// How long a window waits after showing a run's news before it takes the next: a run's lines
// and progress come some twenty times a second.
inline constexpr int kNewsIntervalMs = 50;

// Lines waiting beyond this many bytes wake the window at once, without its wait: a run that
// writes lines faster than the window takes them keeps no more than about this much of them.
inline constexpr std::size_t kNewsUrgentBytes = std::size_t{256} << 10U;

// Where a window is with its run.
enum class WindowRunState {
  Idle,
  CatchingUp,  // the log cleared, the window's pending events run before the job is taken
  Going,       // on the run's thread; Process reads Cancel
};

// Log lines that have come since the window last looked: their bytes one after the other.
struct PendingLines {
  std::string bytes;
  std::vector<std::size_t> ends;  // where each line's bytes end

  std::size_t size() const { return ends.size(); }
  std::string_view line(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(bytes).substr(begin, ends[index] - begin);
  }
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

// What the run has to show since the window last looked.
struct RunNews {
  PendingLines lines;
  bool progressed = false;
  std::uint64_t done = 0;   // bytes of the input read
  std::uint64_t total = 0;  // the input's size
  bool ended = false;       // the run is over: WindowRun::finish gives its result
};

class WindowRun {
 public:
  // `wake` is called on the run's thread when news come while the window is not looking; it
  // only posts to the window's thread (a queued call, a posted message) and returns. Once the
  // window has taken news it looks again when it is ready (newsWaiting): a run of many lines
  // is then shown in a few large steps, not in a repaint a line.
  explicit WindowRun(std::function<void()> wake) : wake_(std::move(wake)) {}
  ~WindowRun() { cancelAndWait(); }
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // Starts `job` (its request and choices as the window's fields give them, read once the log
  // is cleared and the window has caught up); none may be going. A window's run has a
  // picture, reports its progress and can be cancelled.
  void start(RunJob job) {
    cancelled_ = false;
    {
      const std::scoped_lock lock(mutex_);
      news_ = {};
      wakePending_ = false;
      urgentPending_ = false;
    }
    job.picture = true;
    job.cancel = &cancelled_;
    job.progress = [this](std::uint64_t done, std::uint64_t total) {
      post([done, total](RunNews& news) {
        news.progressed = true;
        news.done = done;
        news.total = total;
      });
    };
    thread_ = std::thread([this, job = std::move(job)] { work(job); });
  }

  // A run started and not yet finished.
  bool going() const { return thread_.joinable(); }

  // The run ends as the job's cancel ends it: its outputs go, an existing output stays as it
  // was.
  void cancel() { cancelled_ = true; }
  bool cancelRequested() const { return cancelled_; }

  // What is new since the last call; `spent` (the lines the window has shown) is given back
  // for the next lines' room. No wake comes until newsWaiting has said there are none.
  RunNews takeNews(PendingLines spent = {}) {
    spent.clear();
    const std::scoped_lock lock(mutex_);
    RunNews news = std::move(news_);
    news_ = {};
    news_.lines = std::move(spent);
    wakePending_ = true;
    urgentPending_ = false;
    return news;
  }

  // The window is ready for more: true when news wait (take them now); false when there are
  // none, and the next news will wake the window.
  bool newsWaiting() {
    const std::scoped_lock lock(mutex_);
    wakePending_ = news_.lines.size() > 0 || news_.progressed || news_.ended;
    return wakePending_;
  }

  // Once the news said ended: the run's result; the run is no longer going.
  RunResult finish() {
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
  }

  // Cancels a run that is going and waits for its end, which nobody is shown.
  void cancelAndWait() {
    if (!thread_.joinable()) return;
    cancel();
    thread_.join();
    result_ = {};
  }

 private:
  // The run's log: each line handed over to the window as it is written.
  class ThreadLog final : public LogSink {
   public:
    explicit ThreadLog(WindowRun& run) : run_(run) {}
    // The window has cleared its log and caught up before it took the job.
    void clear() override {}
    void catchUp() override {}
    void appendLine(std::string_view line) override {
      run_.post([line](RunNews& news) {
        news.lines.bytes += line;
        news.lines.ends.push_back(news.lines.bytes.size());
      });
    }

   private:
    WindowRun& run_;
  };

  template <typename Change>
  void post(Change&& change) {
    bool wake = false;
    {
      const std::scoped_lock lock(mutex_);
      change(news_);
      wake = !std::exchange(wakePending_, true);
      if (news_.lines.bytes.size() >= kNewsUrgentBytes && !std::exchange(urgentPending_, true))
        wake = true;
    }
    if (wake) wake_();
  }

  void work(const RunJob& job) {
    ThreadLog log(*this);
    try {
      result_ = runJob(job, log);
    } catch (...) {
      // Nothing of the window's own stops its run: whatever else comes is shown as an error.
      result_ = {};
      result_.summary.error = errorMessage(std::current_exception());
    }
    post([](RunNews& news) { news.ended = true; });
  }

  std::function<void()> wake_;
  std::thread thread_;
  std::atomic<bool> cancelled_ = false;
  std::mutex mutex_;
  RunNews news_;                // guarded by mutex_, as the two below
  bool wakePending_ = false;    // the window has been woken, or is waiting to look
  bool urgentPending_ = false;  // it has been woken for lines beyond kNewsUrgentBytes
  RunResult result_;            // the run's thread's until it ends, the window's after finish()
};

}  // namespace drelvik
