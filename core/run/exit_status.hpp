// The exit status a run ends with: what drelvik-cli returns and what the page's
// run reports, the same number for the same end.
#pragma once

#include "core/base/run_types.hpp"

namespace drelvik::exit_status {

inline constexpr int kWritten = 0;   // every output of the mode was written
inline constexpr int kNoOutput = 1;  // the run ended without them, or with an error
inline constexpr int kUsage = 2;     // drelvik-cli: arguments it cannot run
inline constexpr int kDamaged = 3;   // drelvik-cli --strict: written, but a block was damaged

// The status of a run that ended with `outcome`.
constexpr int of(RunOutcome outcome) {
  return outcome == RunOutcome::OutputsWritten ? kWritten : kNoOutput;
}

}  // namespace drelvik::exit_status
