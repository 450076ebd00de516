// What both windows' suites hold a run with: an input of several progress steps, read while
// a test holds the run's reads (ReadGate), and the output that stood before the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

}  // namespace drelvik::testing
