// drelvik-cli: one run from a terminal.
#pragma once

#include <iosfwd>

namespace drelvik {

// Parses the arguments, performs the run and returns the exit status:
// 0 all outputs written, 1 the run ended without them, 2 a usage error.
int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace drelvik
