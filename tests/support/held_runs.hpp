// What both windows' suites hold a run with: an input of several progress steps, read while
// a test holds the run's reads (ReadGate), and the output that stood before the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

// 16 MiB behind the header, in blocks of 8 KiB in Flash mode (which the run reads through its
// buffer): the run reads it in many steps and reports progress more than once on the way.
inline Bytes heldRunInput(bool loader) {
  constexpr std::size_t kBlock = std::size_t{8} << 10U;
  constexpr std::size_t kBlocks = 2048;
  if (loader) return loaderFile(1000, kBlocks * kBlock);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i)
    blocks.push_back(
        block(static_cast<std::int64_t>(i * kBlock), kBlock, static_cast<std::uint8_t>(i)));
  return flashFile(blocks);
}

// What stands at the output path before the run; a cancelled run leaves it so.
inline Bytes earlierOutput() { return Bytes(100, 0x5A); }

// Bound far above any run of a test file, so that a run that never ends fails the test.
inline constexpr int kRunEndBoundMs = 120'000;

// Runs `release` on a thread of its own once `until` holds, or once kRunEndBoundMs have gone
// by: a window that waits for its run (closing) has it released, and one whose run never
// asks has it released too, so that the test fails instead of hanging.
class ReleaseWhen {
 public:
  ReleaseWhen(std::function<bool()> until, std::function<void()> release)
      : thread_([until = std::move(until), release = std::move(release)] {
          const auto bound =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunEndBoundMs);
          while (!until() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          release();
        }) {}
  ~ReleaseWhen() { thread_.join(); }
  ReleaseWhen(const ReleaseWhen&) = delete;
  ReleaseWhen& operator=(const ReleaseWhen&) = delete;

 private:
  std::thread thread_;
};

}  // namespace drelvik::testing
