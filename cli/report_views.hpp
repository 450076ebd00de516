// The two views of a run's report that drelvik-cli prints: the JSON object for
// scripts and the block map for people. Both are written as they are made, a
// piece at a time, however many blocks the file holds.
#pragma once

#include <ostream>

#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/run/report_walk.hpp"

namespace drelvik {

// One JSON object, two-space indented, and a line break. Bytes of file names
// that are not UTF-8 become U+FFFD, so the text is always valid UTF-8 and valid JSON.
void writeJsonReport(std::ostream& out, const RunSummary& summary, const RunReport& report);

// Flash: the image's origin, length and filler, then one aligned row per block,
// then one per run of data.
// Loader: the prologue's and payload's offsets and sizes.
void writeBlockMap(std::ostream& out, ProcessMode mode, const RunReport& report);

}  // namespace drelvik
