// Loaded into a test's interpreter with LD_PRELOAD: a signal at the moment a
// run puts an output in place. With DRELVIK_SIGNAL_AT_RENAME set to a signal
// number, every rename of a temporary file of drelvik's raises that signal in
// the renaming thread, then renames.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const char* signal = std::getenv("DRELVIK_SIGNAL_AT_RENAME");
  if (signal != nullptr && std::strstr(from, "/.drelvik-") != nullptr) ::raise(std::atoi(signal));
  return real(from, to);
}
