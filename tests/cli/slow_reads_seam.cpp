// Loaded into drelvik-cli with LD_PRELOAD: a slow input, as on a USB stick. With
// DRELVIK_SLOW_READS set, every pread, read and copy_file_range of the program takes 64 ms
// more, so that a small file's run lasts longer than drelvik-cli waits before it
// shows its progress.
#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void slowly() {
  if (std::getenv("DRELVIK_SLOW_READS") == nullptr) return;
  const timespec pause{0, 64'000'000};
  nanosleep(&pause, nullptr);
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int file, void* data, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto next = real<Pread>("pread");
  slowly();
  return next(file, data, count, offset);
}

extern "C" ssize_t pread64(int file, void* data, size_t count, off64_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off64_t);
  static const auto next = real<Pread>("pread64");
  slowly();
  return next(file, data, count, offset);
}

extern "C" ssize_t copy_file_range(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                                   size_t count, unsigned int flags) {
  using Copy = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int);
  static const auto next = real<Copy>("copy_file_range");
  slowly();
  return next(from, fromOffset, to, toOffset, count, flags);
}

// A pipe's reads.
extern "C" ssize_t read(int file, void* data, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const auto next = real<Read>("read");
  slowly();
  return next(file, data, count);
}
