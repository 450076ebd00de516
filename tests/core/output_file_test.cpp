// Outputs replaced whole: which replacements are flushed to disk, gathered
// writes of many pieces, and outputs built from inputs on another file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files/file_io.hpp"
#include "core/files/file_platform.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

// A replacement is flushed (the file, then its folder entry) only where a power
// loss could take content: a new file or an empty one has none.
TEST(OutputFile, FlushesOnlyWhenItReplacesContent) {
  struct Case {
    const char* name;
    std::optional<Bytes> before;  // what stands at the target; nothing: no file
    std::uint64_t flushes;
  };
  const Case cases[] = {
      {"new file", std::nullopt, 0},
      {"existing empty file", Bytes{}, 0},
      {"existing 1-byte file", Bytes{0x42}, 2},
      {"existing larger file", testing::pattern(70000), 2},
  };
  testing::TempDir dir;
  const Bytes content = testing::pattern(300, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("out.bin");
    std::filesystem::remove(path);
    if (c.before) testing::writeBytes(path, *c.before);
    const std::uint64_t before = platform::flushCalls;
    OutputFile output(path);
    output.writeAt(0, content);
    output.commit();
    EXPECT_EQ(platform::flushCalls - before, c.flushes);
    EXPECT_EQ(testing::readBytes(path), content);
    EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// One gathered write of as many pieces as one system call takes, and of 1 and 2
// beyond: every lent part lands in order. Then lent parts, small writes and
// holes of two filler pieces mixed, past the limit more than once.
TEST(OutputFile, GatheredWritesOfMorePiecesThanOneCallTakesLandInOrder) {
  constexpr std::size_t kLimit = platform::kMaxWritePieces;
  constexpr std::size_t kPart = OutputFile::kSmallestLent;
  const Bytes source = testing::pattern((kLimit + 2) * kPart, 5);
  testing::TempDir dir;
  const std::string path = dir.file("out.bin");
  for (const std::size_t pieces : {kLimit - 1, kLimit, kLimit + 1, kLimit + 2}) {
    SCOPED_TRACE(std::to_string(pieces) + " pieces");
    OutputFile output(path);
    for (std::size_t i = 0; i < pieces; ++i)
      output.writeLent(i * kPart, {source.data() + i * kPart, kPart});
    output.commit();
    EXPECT_EQ(
        testing::difference(
            testing::readBytes(path),
            Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(pieces * kPart))),
        "");
  }

  Bytes expected;
  {
    OutputFile output(path);
    for (std::size_t i = 0; i < kLimit + 2; ++i) {
      const std::span<const std::uint8_t> part(source.data() + i * kPart, kPart);
      output.writeLent(expected.size(), part);
      expected.insert(expected.end(), part.begin(), part.end());
      const std::uint8_t mark = static_cast<std::uint8_t>(i);
      output.writeAt(expected.size(), {&mark, 1});
      expected.push_back(mark);
      if (i % 300 == 7) {
        output.fill(expected.size(), OutputFile::kPieceSize + 1, 0xFF);
        expected.resize(expected.size() + OutputFile::kPieceSize + 1, 0xFF);
      }
    }
    output.commit();
  }
  EXPECT_EQ(testing::difference(testing::readBytes(path), expected), "");
}

// Full gathered writes go out on a thread of their own while the next ones gather:
// writes that come later land later, over what they overlap, whether the one before
// is still under way or not. Copied writes of 64 KiB that fill piece after piece,
// then writes that go back into the piece just handed over, 1 short of its end, at
// it and 1 and 2 past, each also followed at once by the output's end.
TEST(OutputFile, WritesMadeAsideLandInOrder) {
  constexpr std::size_t kPiece = OutputFile::kPieceSize;
  constexpr std::size_t kStep = std::size_t{64} << 10U;
  const Bytes first = testing::pattern(3 * kPiece, 3);
  testing::TempDir dir;
  const std::string path = dir.file("out.bin");
  for (const std::size_t back : {kPiece - 1, kPiece, kPiece + 1, kPiece + 2}) {
    for (const bool endAtOnce : {false, true}) {
      SCOPED_TRACE("back to " + std::to_string(back) + (endAtOnce ? ", then the end" : ""));
      Bytes expected = first;
      {
        OutputFile output(path);
        for (std::size_t at = 0; at < first.size(); at += kStep)
          output.writeAt(at, {first.data() + at, kStep});
        const Bytes over = testing::pattern(40, 9);
        output.writeAt(back - 20, over);
        std::copy(over.begin(), over.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(back - 20));
        if (!endAtOnce) {
          output.fill(2 * kPiece + 5, 3000, 0xFF);
          std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(2 * kPiece + 5), 3000, 0xFF);
        }
        output.commit();
      }
      EXPECT_EQ(testing::difference(testing::readBytes(path), expected), "");
    }
  }
}

#ifndef _WIN32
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

  // Blocks large enough to be lent from the input's piece, one of them larger
  // than the output's copy buffer, with holes and one going back.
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

// A path made whole at the call leads where the relative one led then, links
// and ".." as the system takes them, wherever the current folder goes later.
TEST(Paths, MadeWholeAtTheCall) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "the browser's file systems take \"..\" by the text, behind no link";
#endif
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "deep" / "inner");
  std::filesystem::create_directory_symlink("deep/inner", dir.path() / "link");
  testing::writeBytes(dir.path() / "deep" / "x.bin", Bytes{1});
  testing::writeBytes(dir.path() / "x.bin", Bytes{2});
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string whole = absolutePath("link/../x.bin");
  const std::string shown = fullPath("link/../x.bin");
  std::filesystem::current_path(dir.path() / "deep" / "inner");
  EXPECT_EQ(whole, (dir.path() / "link/../x.bin").string());
  EXPECT_EQ(testing::readBytes(whole), Bytes{1});     // the system's "..": behind the link
  EXPECT_EQ(shown, (dir.path() / "x.bin").string());  // error texts show it shortened
  EXPECT_EQ(absolutePath(""), "");
  EXPECT_EQ(absolutePath(whole), whole);
  std::filesystem::current_path(before);
}

// An interrupt removes the temporary files of many runs side by side, not only
// those of the first few: 64 outputs stand open when SIGTERM comes. A child
// process takes the signal (the browser build has none).
#if GTEST_HAS_DEATH_TEST
TEST(OutputFile, InterruptRemovesTheTemporariesOfManyOutputs) {
  testing::TempDir dir;
  const auto openAndInterrupt = [&dir] {
    removeTemporariesOnInterrupt();
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (int i = 0; i < 64; ++i) {
      outputs.push_back(std::make_unique<OutputFile>(dir.file("out" + std::to_string(i))));
      if (outputs.back()->failed()) std::_Exit(1);
    }
    std::raise(SIGTERM);
  };
  EXPECT_EXIT(openAndInterrupt(), ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{});
}
#endif

#endif

}  // namespace
}  // namespace drelvik
