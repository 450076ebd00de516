// Outputs built from inputs on another file system, where the kernel cannot copy
// between the two and the bytes go through a buffer instead (on Windows they
// always do: the engine's other suites cover that).
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

TEST(OutputFile, CopiesAcrossFileSystems) {
  const std::filesystem::path memory = "/dev/shm";
  testing::TempDir disk;
  struct stat memoryStatus {
  }, diskStatus{};
  if (::stat(memory.c_str(), &memoryStatus) != 0 || ::stat(disk.path().c_str(), &diskStatus) != 0 ||
      memoryStatus.st_dev == diskStatus.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system than " << disk.path();
  }
  const std::filesystem::path shared = memory / ("drelvik-cross-" + std::to_string(::getpid()));
  std::filesystem::create_directories(shared);

  // Blocks large enough to be copied straight from the input, one of them
  // larger than the copy buffer's piece, with holes and one going back.
  const Bytes first = testing::pattern(0x10000, 1);
  const Bytes second = testing::pattern(0x9001, 2);
  const Bytes third = testing::pattern(0x4000, 3);
  const Bytes flash =
      testing::flashFile({{0x100000, first}, {0x130000, second}, {0x104000, third}});
  Bytes image(0x130000 + second.size() - 0x100000, 0xFF);
  std::copy(first.begin(), first.end(), image.begin());
  std::copy(second.begin(), second.end(), image.begin() + 0x30000);
  std::copy(third.begin(), third.end(), image.begin() + 0x4000);
  // A payload longer than the piece, by an odd amount.
  const Bytes loader = testing::loaderFile(0x5000, 0x5000 + 0x40007);

  for (const auto& [from, to] : {std::pair{shared, disk.path()}, std::pair{disk.path(), shared}}) {
    SCOPED_TRACE(from.string() + " -> " + to.string());
    testing::writeBytes(from / "fw.mbn", flash);
    testing::writeBytes(from / "ldr.mbn", loader);
    MemoryLog log;
    runProcess({(from / "fw.mbn").string(), (to / "fw.raw").string(), ProcessMode::Flash}, log);
    EXPECT_EQ(testing::readBytes(to / "fw.raw"), image);
    runProcess({(from / "ldr.mbn").string(), (to / "out.bin").string(), ProcessMode::Loader}, log);
    EXPECT_EQ(testing::readBytes(to / "out_PROLOGUE.bin"),
              Bytes(loader.begin() + 896, loader.begin() + 896 + 0x5000));
    EXPECT_EQ(testing::readBytes(to / "out_PAYLOAD.bin"),
              Bytes(loader.begin() + 896 + 0x5000, loader.end()));
  }
  std::filesystem::remove_all(shared);
}

}  // namespace
}  // namespace drelvik
#endif
