// drelvik-cli end to end: stdout, stderr, exit status and output bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/run/process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::runChild;

// Runs the command-line program as a child process on small files built in a temporary folder,
// then checks its exit status, both output streams and the bytes it wrote. The expected log comes
// from calling the engine directly in the test process, so the two must agree line for line.
// Statuses are kept apart: 0 for success, help and version, 1 for a run that starts but yields no
// output, 2 for a command line that is refused. GoogleTest builds a new fixture for each test, so
// no files carry over between tests.
class Cli : public ::testing::Test {
 protected:
  testing::ChildResult run(const std::vector<std::string>& args) {
    return runChild(DRELVIK_CLI_PATH, args, dir.path());
  }
  // What the engine logs for the same request, one line each.
  static std::string engineLog(const ProcessRequest& request) {
    // This is a real run, not a dry one: it also writes the request's output file, which the flash
    // test reads back afterwards.
    testing::MemoryLog log;
    runProcess(request, log);
    std::string text;
    for (const std::string& line : log.lines) text += line + "\n";
    return text;
  }
  testing::TempDir dir;
};

TEST_F(Cli, FlashRunPrintsTheLogAndWritesTheImage) {
  const Bytes data = testing::pattern(16);
  testing::writeBytes(dir.file("fw.mbn"), testing::flashFile({{0x1000, data}, {0x1020, data}}));
  const auto result = run({dir.file("fw.mbn"), dir.file("fw.raw")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  const Bytes image = testing::readBytes(dir.file("fw.raw"));
  // The gap between the blocks is part of the image: 0x1020 + 16 - 0x1000 = 48 bytes, of which 32
  // are data.
  EXPECT_EQ(image.size(), 48U);
  // The output name differs from the child's so that the second run cannot overwrite the image
  // under test.
  EXPECT_EQ(result.out, engineLog({dir.file("fw.mbn"), dir.file("again.raw"), ProcessMode::Flash}));
  EXPECT_EQ(testing::readBytes(dir.file("again.raw")), image);
}

TEST_F(Cli, LoaderRunWritesBothFiles) {
  // A prologue of 1000 bytes in the 9104 that follow the 896-byte header leaves 9104 - 1000 = 8104
  // for the payload.
  const Bytes file = testing::loaderFile(1000, 10000 - 896);
  testing::writeBytes(dir.file("ldr.mbn"), file);
  const auto result = run({"--loader", dir.file("ldr.mbn"), dir.file("ldr.mbn.raw")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Parologue size: 1000 (0x3E8) bytes.\nExtracting payload...\nDone!\n"
                            "Payload size: 8104 (0x1FA8) bytes.\nExtracting payload...\nDone!\n"),
            std::string::npos)
      << result.out;
  // The part's name goes in before the extension of the output name, so ldr.mbn.raw becomes
  // ldr.mbn_PROLOGUE.raw.
  EXPECT_EQ(testing::readBytes(dir.file("ldr.mbn_PROLOGUE.raw")),
            Bytes(file.begin() + 896, file.begin() + 1896));
  EXPECT_EQ(testing::readBytes(dir.file("ldr.mbn_PAYLOAD.raw")),
            Bytes(file.begin() + 1896, file.end()));
}

TEST_F(Cli, RunsThatEndWithoutOutputExitWithOne) {
  Bytes swapped = testing::babeHeader();
  std::swap(swapped[0], swapped[1]);
  testing::writeBytes(dir.file("bad.mbn"), swapped);
  // The stated prologue size of -1 matters only with --loader; the folder case below reads this
  // same file as a flash file that holds no data.
  testing::writeBytes(dir.file("ldr.mbn"), testing::loaderFile(-1, 10));
  std::filesystem::create_directory(dir.path() / "folder");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string lastLine;
    std::string err;
  };
  const Case cases[] = {
      {"invalid header", {dir.file("bad.mbn"), dir.file("out")}, "Header is invalid!\n", ""},
      {"prologue does not fit",
       {"--loader", dir.file("ldr.mbn"), dir.file("out")},
       "Prologue size is invalid!\n",
       ""},
      {"missing input",
       {dir.file("none.mbn"), dir.file("out")},
       "Reading BABE header...\n",
       "Cannot open file \"" + dir.file("none.mbn") + "\". No such file or directory.\n"},
      {"output is a folder",
       {dir.file("ldr.mbn"), dir.file("folder")},
       "Extracted 0 bytes raw data.\n",
       "Cannot create file \"" + dir.file("folder") + "\". Is a directory.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
    // Without this check the unsigned subtraction below would wrap on short output and substr
    // would throw.
    ASSERT_GE(result.out.size(), c.lastLine.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.lastLine.size()), c.lastLine) << result.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  // The input exists and is well formed, so only the arguments can be at fault.
  testing::writeBytes(dir.file("in"), testing::flashFile({}));
  const std::vector<std::string> cases[] = {
      {},
      {dir.file("in")},
      {dir.file("in"), dir.file("a"), dir.file("b")},
      {"--bogus", dir.file("in"), "out"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const auto result = run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: drelvik-cli [--format raw|elf|ihex|srec]"), std::string::npos)
        << result.err;
  }
}

TEST_F(Cli, HelpAndVersion) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* shown : {"--loader", "INPUT", "--map", "--json", "--strict", "--byte-order",
                            "drelvik-cli --map fw.mbn", "drelvik-cli --json fw.mbn",
                            "drelvik-cli --strict fw.mbn", "fw.mbn - | sha256sum"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  }
  // OUTPUT is marked required in the usage and beside its name; only --map's form goes without.
  for (const char* shown :
       {"[--] INPUT OUTPUT\n", "--loader [--strict] [--json] [--picture FILE] [--] INPUT OUTPUT\n",
        "--map [--loader] [--json] [--picture FILE] [--] INPUT\n"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  }
  EXPECT_EQ(help.out.find("[OUTPUT]"), std::string::npos) << help.out;
  const std::size_t output = help.out.find("\n  OUTPUT ");
  ASSERT_NE(output, std::string::npos) << help.out;
  const std::string outputLine =
      help.out.substr(output + 1, help.out.find('\n', output + 1) - output - 1);
  EXPECT_NE(outputLine.find("REQUIRED except with --map"), std::string::npos) << outputLine;
  const auto version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "drelvik-cli 1.3\n");
}

TEST_F(Cli, NamesAfterDoubleDashAreFilesEvenWithALeadingDash) {
  testing::writeBytes(dir.path() / "-x", testing::flashFile({{0, testing::pattern(4)}}));
  const auto previous = std::filesystem::current_path();
  // The names must be bare to start with a dash, which a full path would not. The working
  // directory belongs to the whole process, so it is put back before anything is checked.
  std::filesystem::current_path(dir.path());
  const auto result = run({"--", "-x", "-out"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(testing::readBytes(dir.path() / "-out"), testing::pattern(4));
}

}  // namespace
}  // namespace drelvik
