// A plain model of the flash layout, written from the file format and its damage
// rules alone: the log lines a run must write, where every block's bytes go, and the
// image and its runs of data that follow from them. It shares nothing with the engine
// but the report's types it is held against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/run_report.hpp"
#include "fuzz/work_dir.hpp"

namespace drelvik::fuzz {

inline constexpr std::size_t kHeaderSize = 896;
// The image is laid out in the output's temporary file, here in /dev/shm: a
// far-away block would fill up to 2 GiB of it with filler. Filling, writing and
// comparing images beyond this size would starve the fuzzer (and the memory behind
// /dev/shm), and they take the same paths as small ones, so runs that would build
// one are left out (the fault tests write a nearly 2 GiB image under an
// address-space limit).
inline constexpr std::uint64_t kLargestImage = std::uint64_t{128} << 10U;

std::int32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t offset);
bool headerIsValid(std::span<const std::uint8_t> input);

// Where a block's bytes come from and where they go.
struct Placement {
  std::uint64_t imageOffset;
  std::uint64_t inputOffset;
  std::uint64_t count;
};

// What the report must say of one block.
struct ModelBlock {
  std::optional<std::uint32_t> address;
  std::optional<std::uint64_t> imageOffset;
  std::vector<BlockEvent> events;
};

struct FlashModel {
  std::vector<std::string> lines;  // from "Extracting raw content..." on
  std::vector<Placement> placements;
  std::vector<ModelBlock> blocks;
  std::uint64_t imageSize = 0;
  std::vector<bool> data;  // which image bytes came from a block (small images only)
};

// The block stream of a valid header's input, with no buffers of its own: only
// offsets into the input.
FlashModel modelFlash(std::span<const std::uint8_t> input);
// The raw image: the blocks' bytes where they go, 0xFF between them.
Bytes expectedImage(std::span<const std::uint8_t> input, const FlashModel& model);
// Image bytes that no placed block covers.
std::uint64_t modelFiller(const FlashModel& model);
// The first block's address, which the image starts at.
std::optional<std::uint32_t> modelOrigin(const FlashModel& model);
// The image's runs of data in address order: byte k lies at origin + k (mod
// 2^32), so the runs past 0xFFFFFFFF come first, and a run is cut there.
std::vector<DataRun> modelRuns(const FlashModel& model, std::uint32_t origin);

}  // namespace drelvik::fuzz
