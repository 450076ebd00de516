// drelvik-cli with INPUT '-' and FIFOs, as a shell runs it: `cat FILE | drelvik-cli - -`
// as a filter; a writer that stops half-way is a file cut there; one that never writes
// ends the run at once; a loader's parts are put in place only once the split is
// decided; an output that is the input pipe is refused before anything is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ChildOptions;
using testing::ChildResult;

constexpr const char* kCli = DRELVIK_CLI_PATH;

class Pipes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  ChildOptions options() const {
    ChildOptions options;
    options.folder = dir.path();
    return options;
  }
  // drelvik-cli with `args` and a pipe at stdin that `write` fills and closes; the run
  // holds the only reading end.
  ChildResult fed(const std::vector<std::string>& args, const std::function<void(int)>& write) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ChildOptions with = options();
    with.stdinDescriptor = ends[0];
    testing::RunningChild child = testing::startChild(kCli, args, with);
    ::close(ends[0]);
    std::thread writer([&write, out = ends[1]] {
      write(out);
      ::close(out);
    });
    ChildResult result = child.finish();
    writer.join();
    return result;
  }
  ChildResult byName(const std::vector<std::string>& args) {
    return testing::runChild(kCli, args, dir.path());
  }

  testing::TempDir dir;
};

void writeAll(int out, const Bytes& bytes, std::size_t from, std::size_t to) {
  while (from < to) {
    const ssize_t written = ::write(out, bytes.data() + from, to - from);
    if (written <= 0) return;
    from += static_cast<std::size_t>(written);
  }
}

// Waits until the reader has taken every byte written so far: it then waits for more.
void waitUntilDrained(int out) {
  for (int unread = 1; ::ioctl(out, FIONREAD, &unread) == 0 && unread > 0;) {
    pollfd idle{out, 0, 0};
    ::poll(&idle, 1, 1);
  }
}

// The names in the folder, the input and the child's captures left out, with their bytes.
std::map<std::string, Bytes> outputs(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".child-") && !name.starts_with("in"))
      files[name] = testing::readBytes(entry.path());
  }
  return files;
}

TEST_F(Pipes, CatIntoAFilterGivesTheImageOfTheFile) {
  const Bytes file = testing::flashFile(
      {testing::block(0x1000, 70000 % 65536), testing::block(0x30000, 65536, 3)});
  testing::writeBytes(dir.path() / "fw.mbn", file);
  const ChildResult want = byName({"fw.mbn", "want.raw"});
  ASSERT_EQ(want.exitCode, 0) << want.err;
  const std::string shell = std::string("cat fw.mbn | '") + kCli + "' - - > got.raw";
  const ChildResult got = testing::runChild("/bin/sh", {"-c", shell}, dir.path());
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.err, want.out);  // the log goes to stderr when the image goes to stdout
  EXPECT_EQ(testing::readBytes(dir.path() / "got.raw"),
            testing::readBytes(dir.path() / "want.raw"));
}

// A writer that stops half-way, after the run has taken all it wrote and waits for more,
// ends the input there: the run is that of the file cut at the same place, in both modes.
TEST_F(Pipes, AWriterThatStopsHalfWayIsAFileCutThere) {
  const Bytes flash =
      testing::flashFile({testing::block(0, 40000), testing::block(40000, 40000, 2)});
  const Bytes loader = testing::loaderFile(30000, 50000);
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::size_t cut;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"flash, in a block", flash, flash.size() / 2, {"--json"}},
      {"flash, in the header", flash, 500, {"--json"}},
      {"loader, in the prologue", loader, 896 + 29999, {"--json", "--loader"}},
      {"loader, in the payload", loader, loader.size() / 2, {"--json", "--loader"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeBytes(dir.path() / "in.mbn",
                        {c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.cut)});
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"in.mbn", "want.bin"});
    const ChildResult want = byName(args);
    const std::map<std::string, Bytes> wanted = outputs(dir.path());
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
    args[args.size() - 2] = "-";
    const ChildResult got = fed(args, [&c](int out) {
      writeAll(out, c.bytes, 0, c.cut);
      waitUntilDrained(out);
    });
    EXPECT_FALSE(got.hung);
    EXPECT_EQ(got.exitCode, want.exitCode);
    std::string report = want.out;
    report.replace(report.find(fs::absolute(dir.path() / "in.mbn").string()),
                   fs::absolute(dir.path() / "in.mbn").string().size(), "-");
    EXPECT_EQ(got.out, report);
    EXPECT_EQ(outputs(dir.path()), wanted);
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
  }
}

// Whether `line` stands in the child's log, once it does or when the child has waited on
// the writer for 10 s (the run then waits for more bytes than its line needs).
bool waitForLine(const fs::path& folder, const std::string& line) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testing::slurp(folder / ".child-stdout").find(line + "\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A slow writer: each line that the bytes written so far decide is printed before the
// writer sends more, and the run then goes on as the file's run.
TEST_F(Pipes, ALineTheBytesSoFarDecideIsPrintedBeforeMoreCome) {
  constexpr std::size_t kHeader = 896;  // then the flash file's one 20-byte table entry
  Bytes invalidBlock = testing::flashFile({testing::block(0x1000, 3000)});
  testing::putLe32(invalidBlock, kHeader + 20 + 4, 70000);
  const Bytes loader = testing::loaderFile(3000, 200000);
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::size_t first;  // the bytes written before the line
    std::string line;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"flash, its header", invalidBlock, kHeader, "Header seems valid.", {}},
      {"flash, an invalid block's header",
       invalidBlock,
       kHeader + 20 + 8,
       "Block #1 is invalid, compensating...",
       {}},
      {"loader, its header", loader, kHeader, "Parologue size: 3000 (0xBB8) bytes.", {"--loader"}},
      {"loader, its prologue", loader, kHeader + 3000, "Extracting payload...", {"--loader"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeBytes(dir.path() / "in.mbn", c.bytes);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"in.mbn", "want.bin"});
    const ChildResult want = byName(args);
    ASSERT_EQ(want.exitCode, 0) << want.err;
    const std::map<std::string, Bytes> wanted = outputs(dir.path());
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
    args[args.size() - 2] = "-";
    bool seen = false;
    const ChildResult got = fed(args, [&](int out) {
      writeAll(out, c.bytes, 0, c.first);
      seen = waitForLine(dir.path(), c.line);
      writeAll(out, c.bytes, c.first, c.bytes.size());
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(outputs(dir.path()), wanted);
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
  }
}

// A writer that hands the bytes over one at a time, each once the run has taken the one
// before: every read the run makes returns 1 byte, whatever it asked for, and the run is
// the file's (damaged blocks, a map that steps over the blocks' data, a loader file).
TEST_F(Pipes, AWriterThatHandsOverAByteAtATimeGivesTheFilesRun) {
  std::vector<testing::Block> blocks{testing::block(0x1000, 300, 1),
                                     testing::block(0x1200, 5000, 2), testing::block(0x10, 200, 3),
                                     testing::block(0x3000, 900, 4)};
  blocks[1].statedSize = 70000;  // invalid: compensated from the next 64 KiB
  blocks[2].statedSize = 200;    // before the origin: out of range, stepped over
  blocks[3].statedSize = 1000;   // cut short by the end
  const Bytes flash = testing::flashFile(blocks);
  const Bytes loader = testing::loaderFile(700, 1500);
  struct Case {
    const Bytes& bytes;
    std::vector<std::string> flags;
  };
  const Case cases[] = {{flash, {"--json"}},
                        {flash, {"--map"}},
                        {loader, {"--json", "--loader"}},
                        {loader, {"--map", "--loader"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.front() + (c.bytes == loader ? " loader" : " flash"));
    testing::writeBytes(dir.path() / "in.mbn", c.bytes);
    std::vector<std::string> args = c.flags;
    args.push_back("in.mbn");
    if (c.flags.front() != "--map") args.push_back("want.bin");
    const ChildResult want = byName(args);
    const std::map<std::string, Bytes> wanted = outputs(dir.path());
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
    std::replace(args.begin(), args.end(), std::string("in.mbn"), std::string("-"));
    const ChildResult got = fed(args, [&c](int out) {
      for (std::size_t at = 0; at < c.bytes.size(); ++at) {
        writeAll(out, c.bytes, at, at + 1);
        // Until the run has taken it, or has gone.
        for (int unread = 1; ::ioctl(out, FIONREAD, &unread) == 0 && unread > 0;) {
          pollfd gone{out, 0, 0};
          if (::poll(&gone, 1, 0) > 0 && (gone.revents & POLLERR) != 0) return;
          std::this_thread::yield();
        }
      }
    });
    EXPECT_EQ(got.exitCode, want.exitCode) << got.err;
    std::string report = want.out;
    const std::string input = fs::absolute(dir.path() / "in.mbn").string();
    if (const std::size_t at = report.find(input); at != std::string::npos)
      report.replace(at, input.size(), "-");
    EXPECT_EQ(got.out, report);
    EXPECT_EQ(outputs(dir.path()), wanted);
    for (const auto& [name, bytes] : wanted) fs::remove(dir.path() / name);
  }
}

// A writer that opens the input and closes it without a byte ends the run at its first
// read: the header is invalid, nothing is written, nothing waits.
TEST_F(Pipes, AWriterThatNeverWritesEndsTheRunAtOnce) {
  const std::string invalid = "Reading BABE header...\nHeader is invalid!\n";
  for (const bool loader : {false, true}) {
    SCOPED_TRACE(loader ? "loader" : "flash");
    std::vector<std::string> args{"-", "out.bin"};
    if (loader) args.insert(args.begin(), "--loader");
    const ChildResult piped = fed(args, [](int) {});
    EXPECT_FALSE(piped.hung);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.out, invalid);

    const fs::path fifo = dir.path() / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    args[args.size() - 2] = "in.fifo";
    testing::RunningChild child = testing::startChild(kCli, args, options());
    ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // waits for the run to open it
    const ChildResult named = child.finish();
    EXPECT_FALSE(named.hung);
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.out, invalid);
    fs::remove(fifo);
    EXPECT_EQ(outputs(dir.path()), (std::map<std::string, Bytes>{}));
  }
}

// A loader file through a pipe is read to its end before either part is put in place:
// a prologue that does not fit (1 and 2 past the bytes behind the header) or a picture
// that cannot be written leaves the files at the parts' names as they were and no
// temporary file; one that fits exactly gives an empty payload.
TEST_F(Pipes, ALoaderSplitIsDecidedBeforeItsPartsArePutInPlace) {
  const Bytes body = testing::pattern(5000, 7);
  struct Case {
    std::int32_t prologue;
    std::vector<std::string> flags;
    int exitCode;
  };
  const Case cases[] = {
      {5000, {}, 0},
      {5001, {}, 1},
      {5002, {}, 1},
      {4999, {"--picture", "/dev/full"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prologue) + (c.flags.empty() ? "" : " " + c.flags[1]));
    Bytes file = testing::loaderFile(c.prologue, 0);
    file.insert(file.end(), body.begin(), body.end());
    testing::writeBytes(dir.path() / "out_PROLOGUE.bin", {1, 2, 3});
    testing::writeBytes(dir.path() / "out_PAYLOAD.bin", {4, 5, 6});
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--loader", "-", "out.bin"});
    const ChildResult got = fed(args, [&file](int out) { writeAll(out, file, 0, file.size()); });
    EXPECT_EQ(got.exitCode, c.exitCode) << got.err;
    std::map<std::string, Bytes> want{{"out_PROLOGUE.bin", {1, 2, 3}},
                                      {"out_PAYLOAD.bin", {4, 5, 6}}};
    if (c.exitCode == 0) want = {{"out_PROLOGUE.bin", body}, {"out_PAYLOAD.bin", {}}};
    EXPECT_EQ(outputs(dir.path()), want);
    if (c.exitCode == 0) {
      EXPECT_NE(got.out.find("\nPayload size: 0 (0x00) bytes.\n"), std::string::npos);
    }
    if (c.prologue > 5000) {
      EXPECT_NE(got.out.find("\nPrologue size is invalid!\n"), std::string::npos);
    }
  }
}

// An output, or the picture, that is the FIFO or the pipe read is refused before the run
// opens it; a picture to another pipe than the input's is a run like any.
TEST_F(Pipes, AnOutputThatIsTheInputPipeIsRefusedAndOtherPipesAreNot) {
  const Bytes file = testing::flashFile({testing::block(0x10, 64)});
  const fs::path fifo = dir.path() / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildOptions quick = options();
  quick.timeout = std::chrono::seconds(20);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"in.fifo", "in.fifo"},
                                               {"--picture", "in.fifo", "in.fifo", "x.raw"},
                                               {"--map", "--picture", "./in.fifo", "in.fifo"}}) {
    const ChildResult refused = testing::runChild(kCli, args, quick);
    EXPECT_FALSE(refused.hung);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("are one file"), std::string::npos) << refused.err;
  }
  const int reading = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writing = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ChildOptions stdinIsFifo = quick;
  stdinIsFifo.stdinDescriptor = reading;
  const ChildResult refused = testing::runChild(kCli, {"-", "in.fifo"}, stdinIsFifo);
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("the input (standard input)"), std::string::npos) << refused.err;
  ::close(writing);
  ::close(reading);

  testing::writeBytes(dir.path() / "fw.mbn", file);
  const std::string shell =
      std::string("cat fw.mbn | '") + kCli + "' --picture - - out.raw | cat > p.svg";
  const ChildResult piped = testing::runChild("/bin/sh", {"-c", shell}, dir.path());
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_NE(testing::slurp(dir.path() / "p.svg").find("<svg "), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace drelvik
