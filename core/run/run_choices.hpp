// What a person chose for a run (mode, output format, ELF machine and byte order), as typed or
// picked in any front end, and the one check of it they all use: each refusal
// has one text, which every front end shows as it shows its errors.
#pragma once

#include <optional>
#include <string>

#include "core/base/run_error.hpp"
#include "core/base/run_types.hpp"
#include "core/files/run_outputs.hpp"

namespace drelvik {

struct RunChoices {
  ProcessMode mode = ProcessMode::Flash;
  std::optional<std::string> format;     // a format's name (raw, elf, ihex, srec); none: raw
  std::optional<std::string> machine;    // ELF: a machine's name or number; none: 0
  std::optional<std::string> byteOrder;  // ELF: big or little; none: the machine's
};

// A choice the run cannot take; what() is its text.
class ChoiceError : public UsageError {
 public:
  using UsageError::UsageError;
};

// Puts the choices into `options` (format, ELF machine and byte order), or
// throws ChoiceError.
void applyChoices(const RunChoices& choices, RunOptions& options);

}  // namespace drelvik
