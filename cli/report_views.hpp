// The two views of a run's report that drelvik-cli prints: the JSON object for
// scripts and the block map for people.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"

namespace drelvik {

// Everything the JSON object holds besides the report itself.
struct RunSummary {
  std::string input;  // made absolute
  ProcessMode mode = ProcessMode::Flash;
  ImageFormat format = ImageFormat::Raw;
  std::vector<std::string> log;
  std::optional<std::string> error;  // the error box's text
  int exitStatus = 0;
};

// One JSON object, two-space indented. Bytes of file names that are not UTF-8
// become U+FFFD, so the text is always valid UTF-8 and valid JSON.
std::string jsonReport(const RunSummary& summary, const RunReport& report);

// Flash: the image's origin, length and filler, then one aligned row per block,
// then one per run of data.
// Loader: the prologue's and payload's offsets and sizes.
std::string blockMap(ProcessMode mode, const RunReport& report);

}  // namespace drelvik
