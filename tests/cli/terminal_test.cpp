// drelvik-cli's progress: on stderr only where it is a terminal (script(1) gives it one)
// and the run lasts longer than a moment, erased at the end; piped, nothing but the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/read_gate.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

// A progress line, with the blanks and backspaces that write over a longer one.
const std::regex kProgressLine(R"re(drelvik-cli: \d{1,3} % \(\d+ of \d+ MiB read\) *)re"
                               "\x08*");
// The same for an input whose size is not known before its end (a pipe).
const std::regex kPipeProgressLine(R"re(drelvik-cli: \d+ MiB read *)re"
                                   "\x08*");

struct Screen {
  std::string text;       // what stays on the terminal, lines ended by "\n"
  int progressLines = 0;  // how often a progress line was drawn
  int pipeLines = 0;      // of them, lines without a total
  bool erased = false;    // the last one was written over with blanks
};

// The terminal's bytes as a person sees them: each "\r" goes back to the line's start,
// and a progress line or blanks drawn there is gone once something else is written.
Screen seen(std::string bytes) {
  Screen screen;
  for (std::size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.replace(at, 2, "\n");
  std::size_t from = 0;
  while (from < bytes.size()) {
    if (bytes[from] != '\r') {
      const std::size_t end = bytes.find('\r', from);
      screen.text += bytes.substr(from, end - from);
      from = end == std::string::npos ? bytes.size() : end;
      continue;
    }
    const std::size_t end = bytes.find_first_of("\r\n", from + 1);
    const std::string drawn =
        bytes.substr(from + 1, (end == std::string::npos ? bytes.size() : end) - from - 1);
    const bool pipe = std::regex_match(drawn, kPipeProgressLine);
    if (pipe || std::regex_match(drawn, kProgressLine)) {
      ++screen.progressLines;
      screen.pipeLines += pipe ? 1 : 0;
      screen.erased = false;
    } else if (drawn.find_first_not_of(' ') == std::string::npos) {
      screen.erased = screen.progressLines > 0;
    } else {
      screen.text += drawn;
    }
    from = end == std::string::npos ? bytes.size() : end;
  }
  return screen;
}

TEST(Terminal, ProgressOnATerminalAfterAMomentErasedAtTheEnd) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1)";
  if (testing::kAddressSanitizer) GTEST_SKIP() << "a preloaded library comes before ASan's";
  testing::TempDir dir;
  // 16 MiB in reads of 1 MiB, 64 ms each: about a second.
  testing::writeBytes(dir.file("fw.mbn"), testing::blocksOf64KiB(256));
  const std::string slow =
      std::string("DRELVIK_SLOW_READS=1 LD_PRELOAD=") + DRELVIK_SLOW_READS_SEAM;
  const auto onTerminal = [&](const std::string& environment, const std::string& output) {
    testing::ChildOptions options;
    options.folder = dir.path();
    options.timeout = std::chrono::seconds(120);
    return testing::runChild(
        "/usr/bin/script",
        {"-qec", environment + " " + DRELVIK_CLI_PATH + " fw.mbn " + output, "/dev/null"}, options);
  };
  // Piped, slow or not: the log on stdout, nothing on stderr.
  testing::ChildOptions piped;
  piped.folder = dir.path();
  piped.timeout = std::chrono::seconds(120);
  piped.environment = {"DRELVIK_SLOW_READS=1",
                       std::string("LD_PRELOAD=") + DRELVIK_SLOW_READS_SEAM};
  const testing::ChildResult plain =
      testing::runChild(DRELVIK_CLI_PATH, {"fw.mbn", "a.raw"}, piped);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  ASSERT_NE(plain.out.find("Extraction complete.\n"), std::string::npos) << plain.out;

  const testing::ChildResult slowRun = onTerminal(slow, "b.raw");
  ASSERT_EQ(slowRun.exitCode, 0) << slowRun.out;
  const Screen drawn = seen(slowRun.out);
  EXPECT_GE(drawn.progressLines, 1) << slowRun.out;
  EXPECT_TRUE(drawn.erased) << slowRun.out;
  EXPECT_EQ(drawn.pipeLines, 0) << slowRun.out;
  EXPECT_EQ(drawn.text, plain.out);
  EXPECT_EQ(testing::readBytes(dir.file("b.raw")), testing::readBytes(dir.file("a.raw")));

  // Through a pipe the size is not known: the bytes read, without a total.
  testing::ChildOptions terminal;
  terminal.folder = dir.path();
  terminal.timeout = std::chrono::seconds(120);
  const testing::ChildResult piping = testing::runChild(
      "/usr/bin/script",
      {"-qec", "cat fw.mbn | " + slow + " " + DRELVIK_CLI_PATH + " - d.raw", "/dev/null"},
      terminal);
  ASSERT_EQ(piping.exitCode, 0) << piping.out;
  const Screen fromPipe = seen(piping.out);
  EXPECT_GE(fromPipe.pipeLines, 1) << piping.out;
  EXPECT_EQ(fromPipe.pipeLines, fromPipe.progressLines) << piping.out;
  EXPECT_TRUE(fromPipe.erased) << piping.out;
  EXPECT_EQ(fromPipe.text, plain.out);
  EXPECT_EQ(testing::readBytes(dir.file("d.raw")), testing::readBytes(dir.file("a.raw")));

  // A run of a moment shows none.
  const testing::ChildResult quick = onTerminal("", "c.raw");
  ASSERT_EQ(quick.exitCode, 0) << quick.out;
  const Screen none = seen(quick.out);
  EXPECT_EQ(none.progressLines, 0) << quick.out;
  EXPECT_EQ(none.text, plain.out);
}

}  // namespace
}  // namespace drelvik
