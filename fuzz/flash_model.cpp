// The model of the flash layout.
#include "fuzz/flash_model.hpp"

#include <algorithm>

namespace drelvik::fuzz {
namespace {

// Walks a flash input's block stream once and records where each block's bytes go, without copying
// them; the image, its filler count, its origin and its runs are then derived from that record.
// The header must have passed headerIsValid first, because modelFlash reads header fields without
// checking the length. The runs come from the per-byte flags, which are kept only for blocks
// ending within kLargestImage, so larger images must be left out before asking for them.
constexpr std::uint64_t kMaxImage = 0x7FFFFFFF;
constexpr std::uint64_t kMaxBlock = 0x10000;

}  // namespace

// Shifts make the result independent of the host's byte order; FF FF FF FF gives -1. The caller
// ensures that four bytes exist at the offset.
std::int32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const auto at = static_cast<std::size_t>(offset);
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                              static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
                              static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
                              static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
  return static_cast<std::int32_t>(value);
}

bool headerIsValid(std::span<const std::uint8_t> input) {
  return input.size() >= kHeaderSize && input[0] == 0xBA && input[1] == 0xBE;
}

// The block stream as the format and its damage rules describe it.
FlashModel modelFlash(std::span<const std::uint8_t> input) {
  FlashModel model;
  model.lines.emplace_back("Extracting raw content...");
  const std::int64_t count = le32(input, 744);
  const std::uint64_t entryWidth = input[12] == 0x20 ? 1 : 20;
  const std::uint64_t size = input.size();
  // Three entries of 20 bytes put the first block at 896 + 60 = 956. A count of zero or less adds
  // nothing, and the loop is not entered.
  std::uint64_t position =
      kHeaderSize + (count > 0 ? static_cast<std::uint64_t>(count) * entryWidth : 0);

  // Which image bytes came from a block: only those make a later block an
  // overlap, not filler. Not kept for images too large to be checked.
  std::vector<bool>& data = model.data;
  std::int64_t place = 0;
  std::uint32_t previousAddress = 0;
  std::uint32_t previousSize = 0;
  for (std::int64_t number = 1; number <= count; ++number) {
    const std::string block = "Block #" + std::to_string(number);
    ModelBlock& record = model.blocks.emplace_back();
    const auto note = [&](BlockEvent event, const char* text) {
      model.lines.push_back(block + text);
      record.events.push_back(event);
    };
    // A large count can put the position past the end, so that is tested before the subtraction,
    // which would wrap. The record stays, without an address.
    if (position > size || size - position < 8) {
      note(BlockEvent::Truncated, " is truncated, stopping...");
      break;
    }
    const auto address = static_cast<std::uint32_t>(le32(input, position));
    record.address = address;
    const std::int32_t stated = le32(input, position + 4);
    position += 8;
    if (number > 1) {
      // The difference wraps at 32 bits and is read as signed, so a block may go backwards: after
      // address 0x1000 and size 0x100, address 0x1080 gives a gap of -0x80 and moves the place by
      // 0x80.
      const auto gap = static_cast<std::int32_t>(address - previousAddress - previousSize);
      place += std::int64_t{previousSize} + gap;
    }
    const std::uint64_t left = size - position;
    std::uint64_t used = static_cast<std::uint64_t>(stated);
    if (stated < 0 || used > kMaxBlock) {
      note(BlockEvent::Invalid, " is invalid, compensating...");
      // Never more than what is left, so an invalid block is not reported as truncated too.
      used = std::min(left, kMaxBlock);
    }
    const std::uint64_t present = std::min(left, used);
    const bool truncated = present < used;
    if (truncated) note(BlockEvent::Truncated, " is truncated, stopping...");
    // A skipped block still uses up its input bytes, and the next place is still reckoned from it.
    if (place < 0 || static_cast<std::uint64_t>(place) + present > kMaxImage) {
      note(BlockEvent::OutOfRange, " is out of range, skipping...");
    } else {
      const auto offset = static_cast<std::uint64_t>(place);
      const std::uint64_t end = offset + present;
      if (end <= kLargestImage) {
        if (data.size() < end) data.resize(end, false);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto last = data.begin() + static_cast<std::ptrdiff_t>(end);
        // Tested before the block's own flags are set; an empty block finds nothing and so
        // overlaps nothing.
        if (std::find(first, last, true) != last) {
          note(BlockEvent::Overlaps, " overlaps earlier data, overwriting...");
        }
        std::fill(first, last, true);
      }
      model.placements.push_back({offset, position, present});
      record.imageOffset = offset;
      model.imageSize = std::max(model.imageSize, offset + present);
    }
    position += present;
    if (truncated) break;
    previousAddress = address;
    // The size after compensation, not the stated one, enters the next gap.
    previousSize = static_cast<std::uint32_t>(used);
  }
  model.lines.emplace_back("Extraction complete.");
  model.lines.push_back("Extracted " + std::to_string(model.imageSize) + " bytes raw data.");
  return model;
}

Bytes expectedImage(std::span<const std::uint8_t> input, const FlashModel& model) {
  Bytes image(static_cast<std::size_t>(model.imageSize), 0xFF);
  // Copied in stream order, so a later block wins where two overlap.
  for (const Placement& p : model.placements) {
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(p.inputOffset), p.count,
                image.begin() + static_cast<std::ptrdiff_t>(p.imageOffset));
  }
  return image;
}

std::uint64_t modelFiller(const FlashModel& model) {
  // Flags rather than a sum of counts, so bytes covered twice count once.
  std::vector<bool> covered(static_cast<std::size_t>(model.imageSize), false);
  for (const Placement& p : model.placements) {
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(p.imageOffset), p.count, true);
  }
  return static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), false));
}

std::vector<DataRun> modelRuns(const FlashModel& model, std::uint32_t origin) {
  std::vector<DataRun> low;
  std::vector<DataRun> high;
  // First offset whose address wraps to 0: origin 0xFFFFFFF0 gives 0x10.
  const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;
  std::vector<bool> data = model.data;
  data.resize(static_cast<std::size_t>(model.imageSize), false);
  for (std::uint64_t k = 0; k < data.size(); ++k) {
    if (!data[static_cast<std::size_t>(k)]) continue;
    auto& runs = k >= wrap ? low : high;
    if (!runs.empty() && runs.back().imageOffset + runs.back().length == k && k != wrap) {
      ++runs.back().length;
    } else {
      runs.push_back({static_cast<std::uint32_t>(origin + k), k, 1});
    }
  }
  low.insert(low.end(), high.begin(), high.end());
  return low;
}

std::optional<std::uint32_t> modelOrigin(const FlashModel& model) {
  // Also none if the first block was cut off before its address could be read.
  return model.blocks.empty() ? std::nullopt : model.blocks.front().address;
}

}  // namespace drelvik::fuzz
