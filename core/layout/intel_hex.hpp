// Intel HEX: the image's data at their addresses, holes left out.
#pragma once

#include <memory>

#include "core/files/file_io.hpp"
#include "core/layout/record_text.hpp"

namespace drelvik {

// Writes an image to `output` as Intel HEX: an extended linear address record
// (04) wherever the upper 16 address bits change, data records (00) of at most
// 32 bytes that never cross a 64 KiB boundary, a start linear address record
// (05) holding the origin when there is one, and the end-of-file record. Lines
// end in LF on every system.
std::unique_ptr<RecordWriter> intelHexWriter(OutputFile& output);

}  // namespace drelvik
