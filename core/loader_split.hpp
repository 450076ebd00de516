// Loader mode: splits the bytes behind the header into a prologue and a payload file.
#pragma once

#include <string>

#include "babe_header.hpp"
#include "file_io.hpp"
#include "log_sink.hpp"
#include "run_report.hpp"
#include "run_types.hpp"

namespace drelvik {

// Reads the rest of `input` (standing behind the header), closes it and writes
// the prologue and payload files beside `outputPath` (or where `options` says).
RunOutcome splitLoader(InputFile& input, const BabeHeader& header, const std::string& outputPath,
                       LogSink& log, const RunOptions& options = {});

}  // namespace drelvik
