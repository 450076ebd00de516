// Holds a run's reads of its input until a test lets them go, and counts them: a run
// seen in progress, by its state, never by time. One gate at a time in a process; and
// a slow input.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <vector>

#include "core/files/file_platform.hpp"
#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

class ReadGate {
 public:
  // The first `passing` reads go through; every later one waits until open() (or the
  // gate's end).
  explicit ReadGate(std::size_t passing = 0) {
    State& state = shared();
    const std::lock_guard lock(state.mutex);
    state.open = false;
    state.passing = passing;
    state.arrived = 0;
    state.passed = 0;
    state.allowed = 0;
    platform::inputReadHook = &arrive;
  }
  ~ReadGate() {
    open();
    platform::inputReadHook = nullptr;
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Waits until `count` reads have come to the gate (those past `passing` wait there).
  void waitForReads(std::size_t count) {
    State& state = shared();
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.arrived >= count; });
  }
  // Lets every read through, now and from now on.
  void open() {
    State& state = shared();
    {
      const std::lock_guard lock(state.mutex);
      state.open = true;
    }
    state.changed.notify_all();
  }
  // While the gate is shut: lets the read waiting there (or the next to come) through, one
  // at most however often it is called before that read comes.
  void letThrough() {
    State& state = shared();
    {
      const std::lock_guard lock(state.mutex);
      state.allowed = state.passed + 1;
    }
    state.changed.notify_all();
  }
  std::size_t reads() {
    State& state = shared();
    const std::lock_guard lock(state.mutex);
    return state.arrived;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::size_t passing = 0;
    std::size_t arrived = 0;
    std::size_t passed = 0;   // of the reads that waited, those let through one at a time
    std::size_t allowed = 0;  // how many of them letThrough has let go
  };
  static State& shared() {
    static State state;
    return state;
  }
  static void arrive() {
    State& state = shared();
    std::unique_lock lock(state.mutex);
    ++state.arrived;
    state.changed.notify_all();
    if (state.arrived <= state.passing) return;
    state.changed.wait(lock, [&] { return state.open || state.passed < state.allowed; });
    ++state.passed;
  }
};

// A slow input while it lives: each read of a run's input takes a while, as on a USB
// stick, so that a run lasts longer than the moments its progress waits for.
class SlowReads {
 public:
  static constexpr std::chrono::milliseconds kPerRead{40};

  SlowReads() {
    platform::inputReadHook = [] { std::this_thread::sleep_for(kPerRead); };
  }
  ~SlowReads() { platform::inputReadHook = nullptr; }
  SlowReads(const SlowReads&) = delete;
  SlowReads& operator=(const SlowReads&) = delete;
};

// `count` blocks of 64 KiB behind each other.
inline Bytes blocksOf64KiB(std::size_t count) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < count; ++i)
    blocks.push_back(
        block(0x10000 * static_cast<std::int64_t>(i), 0x10000, static_cast<std::uint8_t>(i)));
  return flashFile(blocks);
}

}  // namespace drelvik::testing
