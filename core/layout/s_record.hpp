// Motorola S-records: the image's data at their addresses, holes left out.
#pragma once

#include <memory>
#include <string_view>

#include "core/files/file_io.hpp"
#include "core/layout/record_text.hpp"

namespace drelvik {

// Writes an image to `output` as S-records: an S0 header carrying `name` (the
// input's file name, its first 34 bytes at most, cut at a UTF-8 character's
// start, so that no line passes 78 characters), S3 data records of at most 32
// bytes, the count of data records in an S5 (S6 beyond 65535; none beyond
// 16777215, where no count record can hold it), and an S7 record holding the
// origin (0 without blocks). Lines end in LF on every system.
std::unique_ptr<RecordWriter> sRecordWriter(OutputFile& output, std::string_view name);

}  // namespace drelvik
