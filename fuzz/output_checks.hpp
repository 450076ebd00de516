// Each output format's check of what a flash run wrote, read back by the readers of
// tests/support and held against the model: one row per format in a table, looked up
// by the format the run wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/run_report.hpp"
#include "fuzz/fuzz_choices.hpp"
#include "fuzz/work_dir.hpp"

namespace drelvik::fuzz {

// What a flash run wrote and what the model says it must hold.
struct Written {
  const std::string& path;  // the output
  const Bytes& image;       // the model's raw image
  const std::vector<DataRun>& runs;
  std::optional<std::uint32_t> origin;  // the first block's address
  const FlashChoice& choice;
};

using OutputCheck = void (*)(const Written&);

// The check of `format`'s output; none for a format of the engine's table that has
// no reader yet: its runs are still checked whole but for the bytes they wrote.
OutputCheck outputCheckOf(ImageFormat format);

}  // namespace drelvik::fuzz
