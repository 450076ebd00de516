// A thread that does one task at a time for its owner while the owner goes on:
// the next piece of an input read, the last gathered write made. Made with the
// first task and kept for the next ones, so that a task costs two wake-ups, not
// a thread.
#pragma once

#include <functional>
#include <memory>

// The browser's build runs the engine on one thread. Windows keeps its runs on one thread
// too: there, under Wine, 16 runs at once with their helpers hung once in CI, and no
// figure says the helpers pay there.
#if (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)) || defined(_WIN32)
#define DRELVIK_SIDE_THREADS 0
#else
#define DRELVIK_SIDE_THREADS 1
#endif

namespace drelvik {

class SideThread {
 public:
  // Whether this build has the thread; where not, start() is always false.
  static constexpr bool kAvailable = DRELVIK_SIDE_THREADS != 0;

  SideThread();
  // Waits for the task under way.
  ~SideThread();
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  // Begins `task` on the thread, once the task under way is done; false where
  // no thread can be had (the system's limit, a build without threads), and
  // the caller does it itself. A task must not throw.
  bool start(std::function<void()> task);
  // Whether a task has begun that wait() has not seen end.
  bool busy() const { return busy_; }
  // Waits for the task under way, if any.
  void wait();

 private:
  struct Worker;

  std::unique_ptr<Worker> worker_;
  bool busy_ = false;
};

}  // namespace drelvik
