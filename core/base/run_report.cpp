// The report a caller can ask of a run.
#include "core/base/run_report.hpp"

#include <algorithm>

namespace drelvik {

static_assert(
    [] {
      for (std::size_t i = 0; i < kBlockEventKinds; ++i) {
        if (static_cast<std::size_t>(kBlockEventNames[i].event) != i) return false;
      }
      return true;
    }(),
    "kBlockEventNames lists the events in the order of BlockEvent");

std::uint64_t fillerBytes(const std::vector<BlockRecord>& blocks, std::uint64_t length) {
  // Later blocks may overwrite filler, so count what the placed blocks cover
  // together rather than the holes as they were filled.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const BlockRecord& block : blocks) {
    if (block.imageOffset && block.size > 0)
      spans.emplace_back(*block.imageOffset, *block.imageOffset + block.size);
  }
  std::sort(spans.begin(), spans.end());
  std::uint64_t covered = 0;
  std::uint64_t reached = 0;
  for (const auto& [begin, end] : spans) {
    const std::uint64_t from = std::max(begin, reached);
    if (end > from) covered += end - from;
    reached = std::max(reached, end);
  }
  return covered < length ? length - covered : 0;
}

void noteImage(RunReport& report, std::uint64_t length) {
  if (!report.keepBlocks) return;
  ImageFacts image;
  if (!report.blocks.empty()) image.origin = report.blocks.front().address;
  image.length = length;
  image.fillerBytes = fillerBytes(report.blocks, length);
  report.image = image;
}

}  // namespace drelvik
