// drelvik-cli: one run from a terminal.
#pragma once

#include <iosfwd>

namespace drelvik {

// Parses the arguments, performs the run and returns the exit status
// (core/run/exit_status.hpp): 0 all outputs written, 1 the run ended without
// them or with an error, 2 a usage error, 3 (--strict) all outputs written but a
// block was damaged.
// With `errIsTerminal`, a run that lasts longer than a moment shows its progress
// on `err`, erased at the end.
int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
           bool errIsTerminal = false);

}  // namespace drelvik
