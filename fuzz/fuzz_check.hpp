// How every part of the fuzz target says a check failed: the text on standard error,
// then abort(), which libFuzzer takes for a finding and the replay for a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace drelvik::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "drelvik-fuzz: check failed: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace drelvik::fuzz
