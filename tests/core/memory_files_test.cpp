// The browser build's files, which live in memory: an output that can grow no
// further fails its write as a full disk would, with the system's "Out of memory",
// and leaves nothing behind.
#include <emscripten/emscripten.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

// clang-format off
EM_JS(void, limitFileRoom, (int bytes), { Module['maxFileBytes'] = bytes; });
EM_JS(void, restoreFileRoom, (), { delete Module['maxFileBytes']; });
// clang-format on

class MemoryFiles : public ::testing::Test {
 protected:
  static constexpr int kLimit = 64 << 10;
  void TearDown() override { restoreFileRoom(); }

  // The run's error, with the room one file may take lowered to kLimit.
  std::string errorWithLessRoom(const ProcessRequest& request) {
    limitFileRoom(kLimit);
    std::string error = testing::errorOf(request, log);
    restoreFileRoom();
    return error;
  }

  testing::TempDir folder;
  MemoryLog log;
};

TEST_F(MemoryFiles, AnImageBeyondTheRoomIsReportedAndNotKept) {
  // The image's last byte is one beyond the room; the file grows to it in steps.
  const Bytes first = testing::pattern(0x4000, 1);
  const Bytes last = testing::pattern(0x10, 2);
  testing::writeBytes(folder.path() / "fw.mbn",
                      testing::flashFile({{0, first}, {kLimit + 1 - 0x10, last}}));
  const std::string image = folder.file("fw.raw");
  const std::string error = errorWithLessRoom({folder.file("fw.mbn"), image, ProcessMode::Flash});
  EXPECT_EQ(error, "Cannot write file \"" + image + "\". Out of memory");
  // The layout went on to its end before the error.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "Extracted 65537 bytes raw data.");
  EXPECT_EQ(testing::fileNames(folder.path()), std::vector<std::string>{"fw.mbn"});

  // One byte less fits, byte for byte.
  testing::writeBytes(folder.path() / "fw.mbn",
                      testing::flashFile({{0, first}, {kLimit - 0x10, last}}));
  EXPECT_EQ(errorWithLessRoom({folder.file("fw.mbn"), image, ProcessMode::Flash}), "(no error)");
  Bytes expected(kLimit, 0xFF);
  std::copy(first.begin(), first.end(), expected.begin());
  std::copy(last.begin(), last.end(), expected.end() - 0x10);
  EXPECT_EQ(testing::readBytes(image), expected);
}

TEST_F(MemoryFiles, ALoaderPayloadBeyondTheRoomLeavesThePrologueWritten) {
  // A payload one byte beyond the room.
  const Bytes loader = testing::loaderFile(0x100, 0x100 + kLimit + 1);
  testing::writeBytes(folder.path() / "ldr.mbn", loader);
  const std::string error =
      errorWithLessRoom({folder.file("ldr.mbn"), folder.file("out.bin"), ProcessMode::Loader});
  EXPECT_EQ(error, "Cannot write file \"" + folder.file("out_PAYLOAD.bin") + "\". Out of memory");
  EXPECT_EQ(testing::fileNames(folder.path()),
            (std::vector<std::string>{"ldr.mbn", "out_PROLOGUE.bin"}));
  EXPECT_EQ(testing::readBytes(folder.path() / "out_PROLOGUE.bin"),
            Bytes(loader.begin() + 896, loader.begin() + 896 + 0x100));
}

// A write 4 GiB on, whose position's low 32 bits alone would fit the room,
// fails as any write beyond the room does.
TEST_F(MemoryFiles, AWriteBeyond4GiBFailsAndLeavesNoTrace) {
  const std::string image = folder.file("fw.raw");
  std::string error;
  try {
    OutputFile output(image);
    output.writeAt(0, testing::pattern(16));
    output.writeAt((std::uint64_t{1} << 32U) + 16, testing::pattern(16));
    output.commit();
  } catch (const RunError& failure) {
    error = failure.what();
  }
  EXPECT_EQ(error, "Cannot write file \"" + image + "\". Out of memory");
  EXPECT_TRUE(testing::fileNames(folder.path()).empty());
}

}  // namespace
}  // namespace drelvik
