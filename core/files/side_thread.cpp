// One task at a time on a thread of its own.
#include "core/files/side_thread.hpp"

#if DRELVIK_SIDE_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/files/file_platform.hpp"
#endif

namespace drelvik {

#if DRELVIK_SIDE_THREADS

struct SideThread::Worker {
  Worker() : thread([this] { serve(); }) {}
  ~Worker() {
    {
      const std::lock_guard lock(mutex);
      ending = true;
    }
    changed.notify_all();
    thread.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void serve() {
    platform::keepSignalsOff();
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return ending || task; });
      if (!task) return;
      std::function<void()> now = std::move(task);
      task = nullptr;
      lock.unlock();
      now();
      lock.lock();
      done = true;
      changed.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Under the lock: the task asked for, whether the last one ended, and the end.
  std::function<void()> task;
  bool done = false;
  bool ending = false;
  // Last, so that it starts once the rest is in place.
  std::thread thread;
};

SideThread::SideThread() = default;

SideThread::~SideThread() { wait(); }

bool SideThread::start(std::function<void()> task) {
  wait();
  if (!worker_) {
    try {
      worker_ = std::make_unique<Worker>();
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    const std::lock_guard lock(worker_->mutex);
    worker_->task = std::move(task);
    worker_->done = false;
  }
  worker_->changed.notify_all();
  busy_ = true;
  return true;
}

void SideThread::wait() {
  if (!busy_) return;
  std::unique_lock lock(worker_->mutex);
  worker_->changed.wait(lock, [this] { return worker_->done; });
  busy_ = false;
}

#else

struct SideThread::Worker {};

SideThread::SideThread() = default;
SideThread::~SideThread() = default;
bool SideThread::start(std::function<void()>) { return false; }
void SideThread::wait() {}

#endif

}  // namespace drelvik
