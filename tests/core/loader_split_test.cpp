// Loader mode: the prologue and payload files and their size lines.
#include "core/layout/loader_split.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/format/babe_header.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

// Checks how a loader file is cut in two after its 896-byte header: the prologue takes the size
// stated in the header, the payload takes the rest. Most tests go through runProcess and look at
// the outcome, the log and the files in a temporary folder; the last one calls splitLoader itself,
// so that it can change the input between opening and copying. This helper drops the log lines
// before the given one, and yields an empty list if that line is absent, which then fails the
// comparison.
std::vector<std::string> tailFrom(const std::vector<std::string>& lines, const std::string& first) {
  const auto start = std::find(lines.begin(), lines.end(), first);
  return {start, lines.end()};
}

TEST(LoaderSplit, WritesPrologueAndPayloadBesideTheOutputPath) {
  struct Case {
    std::int32_t prologueSize;
    std::size_t fileSize;
    const char* prologueLine;
    const char* payloadLine;
  };
  const Case cases[] = {
      {1000, 10000, "Parologue size: 1000 (0x3E8) bytes.", "Payload size: 8104 (0x1FA8) bytes."},
      {0, 2000, "Parologue size: 0 (0x00) bytes.", "Payload size: 1104 (0x450) bytes."},
      {104, 1000, "Parologue size: 104 (0x68) bytes.", "Payload size: 0 (0x00) bytes."},
      {0, 896, "Parologue size: 0 (0x00) bytes.", "Payload size: 0 (0x00) bytes."},
      // Both parts of odd lengths over 256 KiB.
      {0x40003, 896 + 0x40003 + 0x80007, "Parologue size: 262147 (0x40003) bytes.",
       "Payload size: 524295 (0x80007) bytes."},
      // Each part read in pieces of 1 MiB: a prologue 1 byte short of one, one
      // long and 1 past, behind which the payload starts.
      {0xFFFFF, 896 + 0xFFFFF + 1, "Parologue size: 1048575 (0xFFFFF) bytes.",
       "Payload size: 1 (0x01) bytes."},
      {0x100000, 896 + 0x100000 + 0x100002, "Parologue size: 1048576 (0x100000) bytes.",
       "Payload size: 1048578 (0x100002) bytes."},
      {0x100001, 896 + 0x100001 + 0x100000, "Parologue size: 1048577 (0x100001) bytes.",
       "Payload size: 1048576 (0x100000) bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prologueLine);
    testing::TempDir dir;
    const Bytes file = testing::loaderFile(c.prologueSize, c.fileSize - 896);
    testing::writeBytes(dir.file("in.mbn"), file);
    // Files of the same names are replaced, not appended to.
    testing::writeBytes(dir.file("fw.mbn_PROLOGUE.raw"), Bytes(20000, 0x11));
    testing::writeBytes(dir.file("fw.mbn_PAYLOAD.raw"), Bytes(20000, 0x22));

    MemoryLog log;
    const RunOutcome outcome =
        runProcess({dir.file("in.mbn"), dir.file("fw.mbn.raw"), ProcessMode::Loader}, log);
    EXPECT_EQ(outcome, RunOutcome::OutputsWritten);
    EXPECT_EQ(tailFrom(log.lines, c.prologueLine),
              (std::vector<std::string>{c.prologueLine, "Extracting payload...", "Done!",
                                        c.payloadLine, "Extracting payload...", "Done!"}));
    const auto split = file.begin() + 896 + c.prologueSize;
    EXPECT_EQ(testing::readBytes(dir.file("fw.mbn_PROLOGUE.raw")),
              Bytes(file.begin() + 896, split));
    EXPECT_EQ(testing::readBytes(dir.file("fw.mbn_PAYLOAD.raw")), Bytes(split, file.end()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fw.mbn.raw")))
        << "the output path itself is not written";
  }
}

TEST(LoaderSplit, PrologueThatDoesNotFitWritesNothing) {
  // With 104 bytes after the header, 105 is the smallest size that does not fit; 104 itself is
  // accepted in the test above. Adding the header size to 0x7FFFFFFF would overflow 32 bits.
  for (const std::int32_t prologueSize : {-1, INT32_MIN, 105, 0x7FFFFFFF}) {
    SCOPED_TRACE(prologueSize);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in"), testing::loaderFile(prologueSize, 104));
    MemoryLog log;
    EXPECT_EQ(runProcess({dir.file("in"), dir.file("out.bin"), ProcessMode::Loader}, log),
              RunOutcome::NoOutput);
    ASSERT_GE(log.lines.size(), 2U);
    EXPECT_EQ(log.lines.back(), "Prologue size is invalid!");
    // The stated size is still logged before it is refused; rfind with position 0 matches only at
    // the start of the line.
    EXPECT_EQ(log.lines[log.lines.size() - 2].rfind("Parologue size: ", 0), 0U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "only the input is in the folder";
  }
}

TEST(LoaderSplit, OutputPathWithoutFolderWritesIntoTheCurrentDirectory) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::loaderFile(2, 5));
  // The current directory belongs to the whole process, so it is put back right after the run,
  // before any check and before the temporary folder goes away.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  MemoryLog log;
  const RunOutcome outcome = runProcess({"in", "loader", ProcessMode::Loader}, log);
  std::filesystem::current_path(previous);
  EXPECT_EQ(outcome, RunOutcome::OutputsWritten);
  // Without an extension the suffix simply ends the name. Of the 5 bytes after the header, 2 are
  // prologue and 3 payload.
  EXPECT_EQ(testing::readBytes(dir.file("loader_PROLOGUE")).size(), 2U);
  EXPECT_EQ(testing::readBytes(dir.file("loader_PAYLOAD")).size(), 3U);
}

// A loader file that shrinks after it was opened (another program truncates it) leaves
// the payload short: the run reports the failed read and keeps no output.
TEST(LoaderSplit, InputThatShrinksDuringTheRunIsAReadError) {
  testing::TempDir dir;
  const std::string in = dir.file("in.mbn");
  testing::writeBytes(in, testing::loaderFile(4, 100000));
  InputFile input = InputFile::open(in);
  BabeHeader header{};
  // The header has to be read before the file shrinks, since splitLoader works from this copy.
  ASSERT_EQ(input.read(header.data(), header.size()), header.size());
  std::error_code shrinkError;
  // Eight bytes stay after the header: the 4 of the prologue and 4 of the 99996 payload bytes. The
  // prologue can thus be copied in full before the payload runs short.
  std::filesystem::resize_file(in, kHeaderSize + 8, shrinkError);
#ifdef _WIN32
  if (shrinkError) {
    GTEST_SKIP() << "The input is open share-deny-write, so no other writer can shrink it here ("
                 << shrinkError.message() << ").";
  }
#endif
  ASSERT_FALSE(shrinkError) << shrinkError.message();

  MemoryLog log;
  std::string error = "(no error)";
  try {
    splitLoader(input, header, dir.file("out.bin"), log);
  } catch (const RunError& raised) {
    error = raised.what();
  }
  const std::string start = "Cannot read file \"" + fullPath(in) + "\". ";
  // The system's reason follows the prefix and varies, so it only has to be present.
  EXPECT_TRUE(error.starts_with(start) && error.size() > start.size()) << error;
  EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{"in.mbn"})
      << "no output and no temporary file may be left";
}

}  // namespace
}  // namespace drelvik
