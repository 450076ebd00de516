// Loader mode: splits the bytes behind the header into a prologue and a payload file.
#pragma once

#include <string>

#include "core/base/log_sink.hpp"
#include "core/base/run_types.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/format/babe_header.hpp"

namespace drelvik {

// Reads the rest of `input` (standing behind the header), closes it and writes
// the prologue and payload files beside `outputPath` (or where `options` says).
RunOutcome splitLoader(InputFile& input, const BabeHeader& header, const std::string& outputPath,
                       LogSink& log, const RunOptions& options = {});

}  // namespace drelvik
