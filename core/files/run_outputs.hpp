// Where a run's outputs go (files, standard output or nowhere), and how the
// files written are noted in the run's report.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/files/file_io.hpp"

namespace drelvik {

// Where a run's outputs go.
enum class OutputTarget {
  Files,           // the output paths, as always
  None,            // nothing is written (a map of the file)
  StandardOutput,  // Flash: the image goes to standard output
};

// How a run is done, beyond the request itself.
struct RunOptions {
  RunReport* report = nullptr;  // filled when given
  OutputTarget target = OutputTarget::Files;
  ImageFormat format = ImageFormat::Raw;  // Flash: what the output holds
  std::uint16_t elfMachine = 0;           // ELF: the e_machine field (0: none)
};

// Where one output of the run goes, as `options` says.
OutputFile openOutput(const RunOptions& options, const std::string& path);

// Notes a written output of `bytes` bytes in the report, if there is one.
void noteOutput(const RunOptions& options, const std::string& path, std::uint64_t bytes);

}  // namespace drelvik
