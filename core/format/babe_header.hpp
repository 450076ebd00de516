// The 896-byte BABE header: validity test and analysis.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/log_sink.hpp"
#include "core/base/run_types.hpp"

namespace drelvik {

inline constexpr std::size_t kHeaderSize = 896;
using BabeHeader = std::array<std::uint8_t, kHeaderSize>;

inline constexpr std::size_t kColourOffset = 4;
inline constexpr std::size_t kPlatform20Offset = 10;
inline constexpr std::size_t kPlatform21Offset = 11;
inline constexpr std::size_t kFamilyOffset = 12;
inline constexpr std::size_t kCidOffset = 16;
inline constexpr std::size_t kPrologueSizeOffset = 552;
inline constexpr std::size_t kBlockCountOffset = 744;

// The BlockTable's shape, which the mode procedures take from the analysis: the
// format's EntryWidth and, in Flash mode, its BlockCount.
struct BlockTableShape {
  int entryWidth = 20;          // width of one BlockTable entry
  std::int32_t blockCount = 0;  // read in Flash mode only
};

bool isValidHeader(const BabeHeader& header);

std::int32_t PrologueSize(const BabeHeader& header);

// "Brown", "Blue" or "Red", as the colour line names it.
const char* colourName(const BabeHeader& header);
// "DB2000", "DB2010", "DB2020" or "unknown", as the platform line names it.
const char* platformName(const BabeHeader& header);

// Appends the header's lines (block count in Flash mode, CID, colour, platform)
// and returns the BlockTable's shape.
BlockTableShape analyzeHeader(const BabeHeader& header, ProcessMode mode, LogSink& log);

}  // namespace drelvik
