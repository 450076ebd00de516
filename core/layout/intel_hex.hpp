// Intel HEX: the image's data at their addresses, holes left out.
#pragma once

#include <cstdint>
#include <optional>

#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik {

// Writes `image`, laid out in `scratch`, to `output` as Intel HEX: an extended
// linear address record (04) wherever the upper 16 address bits change, data
// records (00) of at most 32 bytes that never cross a 64 KiB boundary, a start
// linear address record (05) holding the origin when there is one, and the
// end-of-file record. Lines end in LF on every system. Returns the bytes
// written.
std::uint64_t writeIntelHex(OutputFile& output, OutputFile& scratch, const RawImage& image,
                            std::optional<std::uint32_t> origin, ProgressTicker& progress);

}  // namespace drelvik
