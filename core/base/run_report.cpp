// The report a caller can ask of a run.
#include "core/base/run_report.hpp"

#include <algorithm>

namespace drelvik {

const char* blockEventText(BlockEvent event) {
  switch (event) {
    case BlockEvent::Invalid:
      return " is invalid, compensating...";
    case BlockEvent::Truncated:
      return " is truncated, stopping...";
    case BlockEvent::OutOfRange:
      return " is out of range, skipping...";
    case BlockEvent::Overlaps:
      return " overlaps earlier data, overwriting...";
  }
  return "";
}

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
  ImageFacts image;
  if (!report.blocks.empty()) image.origin = report.blocks.front().address;
  image.length = length;
  image.fillerBytes = fillerBytes(report.blocks, length);
  report.image = image;
}

}  // namespace drelvik
