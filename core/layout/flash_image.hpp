// Flash mode: lays the file's blocks out by load address into one raw image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/log_sink.hpp"
#include "core/base/run_types.hpp"
#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik {

// Largest valid block size; a larger stated size marks the block invalid.
inline constexpr std::int32_t kMaxBlockSize = 0x10000;
inline constexpr std::size_t kBlockHeaderSize = 8;

// The 8 bytes in front of every block's data.
struct BlockHeader {
  std::int32_t address = 0;
  std::int32_t size = 0;
};

// Reads `blockCount` blocks from `input`, which stands on the first
// BlockHeader, and places them in `image`. Damaged blocks are reported in the
// log and handled so that nothing outside the image or the file is touched.
// With a `report`, every event is counted in it and, when it keeps block
// records, every block reached is recorded in it, in file order. Returns the
// image's origin, the first block's address: none when no block header was read.
std::optional<std::uint32_t> layOutBlocks(BufferedInput& input, std::int32_t blockCount,
                                          RawImage& image, LogSink& log,
                                          RunReport* report = nullptr,
                                          ProgressTicker* progress = nullptr);

// Records the finished image in `report`: its origin, length and filler, and,
// when the report keeps block records, its runs of data.
void noteImage(RunReport& report, const RawImage& image, std::optional<std::uint32_t> origin);

// Steps over the BlockTable, lays the image out, closes the input and puts the
// image, in the format `options` names, in place of `outputPath` (or where
// `options` says).
RunOutcome extractFlashImage(InputFile& input, std::int32_t blockCount, int entryWidth,
                             const std::string& outputPath, LogSink& log,
                             const RunOptions& options = {});

}  // namespace drelvik
