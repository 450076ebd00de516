// File names on Windows in real runs: any Unicode name, and the loader's names by Windows path
// rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/base/run_error.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"
#include "tests/windows/windows_support.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;

// Runs with the current directory set to `folder`, as a window's file dialog leaves it.
RunOutcome runIn(const std::filesystem::path& folder, const ProcessRequest& request,
                 MemoryLog& log) {
  // The current directory belongs to the whole process, so it is saved here and put back on both
  // ways out, by return and by exception.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  RunOutcome outcome = RunOutcome::NoOutput;
  try {
    outcome = runProcess(request, log);
  } catch (...) {
    // Restored before the rethrow: later tests resolve relative paths against it, and Windows will
    // not delete a folder that is still current.
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
  return outcome;
}

TEST(UnicodeNames, FlashAndLoaderRunsKeepEveryName) {
  testing::TempDir temp;
  // Latin, Greek, CJK and a character outside the BMP (a UTF-16 surrogate pair).
  const std::filesystem::path folder = temp.path() / std::filesystem::path(L"donn\u00e9es \u03a9");
  std::filesystem::create_directory(folder);
  const std::string in = testing::utf8(folder / L"gr\u00fc\u00dfe \u03a9mega.mbn");
  const Bytes data = testing::pattern(32);
  Bytes file = testing::flashFile({{0x20, data}});
  // The 8 matches the prologue length expected below: the loader run puts bytes 896 to 903 into
  // _PROLOGUE and everything from 904 on into _PAYLOAD.
  testing::putLe32(file, 552, 8);
  testing::writeBytes(folder / L"gr\u00fc\u00dfe \u03a9mega.mbn", file);

  MemoryLog log;
  EXPECT_EQ(runProcess({in, in + ".raw", ProcessMode::Flash}, log), RunOutcome::OutputsWritten);
  EXPECT_EQ(
      runProcess({in, testing::utf8(folder / L"\u706b\U0001F525.bin"), ProcessMode::Loader}, log),
      RunOutcome::OutputsWritten);

  // The whole folder is compared, so a mangled name, an extra file or a changed input fails as
  // well. Wide keys hold the names in UTF-16, as Windows stores them.
  const std::map<std::wstring, Bytes> expected = {
      {L"gr\u00fc\u00dfe \u03a9mega.mbn", file},
      {L"gr\u00fc\u00dfe \u03a9mega.mbn.raw", data},
      {L"\u706b\U0001F525_PROLOGUE.bin", Bytes(file.begin() + 896, file.begin() + 904)},
      {L"\u706b\U0001F525_PAYLOAD.bin", Bytes(file.begin() + 904, file.end())},
  };
  std::map<std::wstring, Bytes> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    found[entry.path().filename().wstring()] = testing::readBytes(entry.path());
  }
  EXPECT_EQ(found, expected);

  // The error text carries the name as UTF-8.
  const std::string missing = testing::utf8(folder / L"\u00fcbung.mbn");
  try {
    runProcess({missing, "out", ProcessMode::Flash}, log);
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + missing + "\". " + testing::reasonText(ERROR_FILE_NOT_FOUND));
  }
}

TEST(WindowsPathPieces, LoaderRunNamesItsFilesByWindowsRules) {
  const Bytes file = testing::loaderFile(3, 7);
  // The split follows the 3 given to loaderFile: bytes 896 to 898 are the prologue, and the
  // payload starts at 899.
  const Bytes prologue(file.begin() + 896, file.begin() + 899);
  const Bytes payload(file.begin() + 899, file.end());
  struct Case {
    std::string outputPath;  // "<dir>" stands for the test folder, "<drive>" for its drive
    const char* prologueFile;
    const char* payloadFile;
  };
  // The suffix goes before the last extension of the file name alone: fw.mbn.raw becomes
  // fw.mbn_PROLOGUE.raw, while the dot in sub.d is no extension, so sub.d/loader becomes
  // sub.d/loader_PROLOGUE. An output that ends at a folder or drive, or is empty, leaves just the
  // suffix as the name.
  const Case cases[] = {
      {"sub.d\\fw.mbn.raw", "sub.d/fw.mbn_PROLOGUE.raw", "sub.d/fw.mbn_PAYLOAD.raw"},
      {"<dir>\\sub.d\\fw.mbn.raw", "sub.d/fw.mbn_PROLOGUE.raw", "sub.d/fw.mbn_PAYLOAD.raw"},
      {"<dir>/sub.d/fw.mbn.raw", "sub.d/fw.mbn_PROLOGUE.raw", "sub.d/fw.mbn_PAYLOAD.raw"},
      {"sub.d/loader", "sub.d/loader_PROLOGUE", "sub.d/loader_PAYLOAD"},
      {"<dir>\\sub.d\\out", "sub.d/out_PROLOGUE", "sub.d/out_PAYLOAD"},
      {"<dir>\\sub.d\\", "sub.d/_PROLOGUE", "sub.d/_PAYLOAD"},
      {"<drive>x.bin", "x_PROLOGUE.bin", "x_PAYLOAD.bin"},
      {"<drive>", "_PROLOGUE", "_PAYLOAD"},
      {"", "_PROLOGUE", "_PAYLOAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputPath);
    // A new folder for each case, since the listing below must hold this case's files and no
    // others.
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub.d");
    testing::writeBytes(dir.file("in"), file);
    std::string output = c.outputPath;
    if (output.rfind("<dir>", 0) == 0) output.replace(0, 5, testing::utf8(dir.path()));
    // root_name() is the drive without a backslash, such as C:, so C:x.bin is relative to the
    // current directory on that drive. That is why its files are expected in the test folder.
    if (output.rfind("<drive>", 0) == 0)
      output.replace(0, 7, testing::utf8(dir.path().root_name()));

    MemoryLog log;
    // The input "in" is relative too, and is found only because runIn makes the test folder
    // current.
    EXPECT_EQ(runIn(dir.path(), {"in", output, ProcessMode::Loader}, log),
              RunOutcome::OutputsWritten);
    EXPECT_EQ(testing::filesBelow(dir.path()),
              (std::set<std::string>{"in", c.prologueFile, c.payloadFile}));
    EXPECT_EQ(testing::readBytes(dir.path() / c.prologueFile), prologue);
    EXPECT_EQ(testing::readBytes(dir.path() / c.payloadFile), payload);
  }
}

}  // namespace
}  // namespace drelvik
