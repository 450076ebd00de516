// The report a caller can ask of a run.
#include "core/base/run_report.hpp"

namespace drelvik {

static_assert(
    [] {
      for (std::size_t i = 0; i < kBlockEventKinds; ++i) {
        if (static_cast<std::size_t>(kBlockEventNames[i].event) != i) return false;
      }
      return true;
    }(),
    "kBlockEventNames lists the events in the order of BlockEvent");

}  // namespace drelvik
