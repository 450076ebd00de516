// drelvik-cli and what stands at the output path: files with odd modes, read-only files,
// links, FIFOs, device nodes and stdout; temporary files, signals, flushing and limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/cli_fixture.hpp"
#include "tests/faults/small_disk.hpp"

namespace drelvik {
namespace {

namespace fs = std::filesystem;
// The fault harness: the fixture, its runner and the file builders.
using namespace testing;

// A two-block flash file and the image a run makes of it: 8 bytes, 8 of 0xFF, 8 bytes.
struct SmallFlash {
  Bytes file = testing::flashFile({block(0x10, 8), block(0x20, 8, 4)});
  Bytes image = [] {
    Bytes bytes = testing::pattern(8);
    bytes.insert(bytes.end(), 8, 0xFF);
    const Bytes second = testing::pattern(8, 4);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
  }();
  std::string log =
      report(ProcessMode::Flash, "2 (0x02)") +
      "Extracting raw content...\nExtraction complete.\nExtracted 24 bytes raw data.\n";
};

// The names in `folder` that look like a run's temporary file.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".drelvik-") != std::string::npos && name.ends_with(".tmp"))
      names.push_back(name);
  }
  return names;
}

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
  return status;
}

// Everything a descriptor delivers until no writer is left.
std::string drain(int descriptor) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A set-user-ID or set-group-ID bit of the file being replaced is not carried over to the
// new file, which belongs to whoever ran the run: only the permission bits are.
TEST_F(Faults, OnlyPermissionBitsOfTheOldTargetAreKept) {
  const SmallFlash flash;
  for (const mode_t mode : {04755U, 02755U, 06755U, 01755U}) {
    SCOPED_TRACE(mode);
    const fs::path here = folder("mode" + std::to_string(mode));
    testing::writeBytes(here / "fw.mbn", flash.file);
    testing::writeBytes(here / "out.raw", testing::pattern(100, 42));
    ASSERT_EQ(::chmod((here / "out.raw").c_str(), mode), 0);

    const ChildResult result = cli({"fw.mbn", "out.raw"}, here);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(testing::readBytes(here / "out.raw"), flash.image);
    EXPECT_EQ(statusOf(here / "out.raw").st_mode & 07777, 0755U);
  }
}

// A FIFO at the output path receives the image, as `> fifo` would give it, and stays a FIFO.
TEST_F(Faults, FifoTargetIsWrittenInto) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  const fs::path fifo = dir.path() / "out.raw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  // The read end is open before the run starts, so opening the write end never blocks;
  // the image is far smaller than the pipe's buffer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);

  const ChildResult result = cli({"fw.mbn", "out.raw"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, flash.log);
  EXPECT_EQ(drain(reader), asText(flash.image));
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode)) << "the FIFO was replaced";
  EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}

// Device nodes at the output path are written into and never replaced: the null device
// swallows the image, the full device reports a full disk. They live on a tmpfs in the
// test's own mount namespace, so the machine's /dev is never at stake.
TEST_F(Faults, DeviceNodesAreWrittenIntoNotReplaced) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  const fs::path devices = dir.path() / "dev";
  testing::SmallDisk mount(devices, "1m");
  if (!mount.mounted()) {
    GTEST_SKIP() << "Cannot mount a tmpfs here (" << mount.problem()
                 << "); the device cases need root, as in CI.";
  }
  struct Case {
    const char* name;
    unsigned minor;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"null", 3, 0, ""},
      {"full", 7, 1,
       "Cannot write file \"" + shown(devices / "full") + "\". No space left on device.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path node = devices / c.name;
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
      GTEST_SKIP() << "Cannot make a device node here (mknod: " << std::strerror(errno) << ").";
    }
    const ChildResult result = cli({"fw.mbn", node.string()});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, flash.log);
    const struct stat status = statusOf(node);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device node was replaced";
    EXPECT_EQ(status.st_rdev, makedev(1, c.minor));
    EXPECT_EQ(temporaryFiles(devices), std::vector<std::string>{});
  }
}

// /dev/stdout as the output with stdout a pipe: the log lines and then the image come
// through the pipe. The child has a /dev of its own: a build that replaced the link
// would otherwise replace the machine's /dev/stdout.
TEST_F(Faults, StdoutAsTheOutput) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ChildOptions options;
  options.folder = dir.path();
  options.stdoutDescriptor = ends[1];
  options.privateDev = true;
  const ChildResult result =
      testing::runChild(DRELVIK_CLI_PATH, {"fw.mbn", "/dev/stdout"}, options);
  ::close(ends[1]);
  if (result.exitCode == testing::kNoPrivateDev && result.err.starts_with("private /dev: ")) {
    ::close(ends[0]);
    GTEST_SKIP() << "Cannot give the child a /dev of its own here (" << result.err
                 << "); this case needs root, as in CI.";
  }
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(drain(ends[0]), flash.log + asText(flash.image));
  ::close(ends[0]);
  EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
}

// A read-only file at the output path is refused as create-or-truncate refuses it, and
// kept byte for byte. Root may write any file, so the run is made by an unprivileged user
// in a folder open to everyone.
TEST_F(Faults, ReadOnlyTargetIsRefused) {
  const SmallFlash flash;
  const fs::path shared = folder("shared");
  fs::permissions(shared, fs::perms::all);
  testing::writeBytes(shared / "fw.mbn", flash.file);
  const Bytes old = testing::pattern(100, 42);
  testing::writeBytes(shared / "out.raw", old);
  ASSERT_EQ(::chmod((shared / "out.raw").c_str(), 0444), 0);

  ChildOptions options;
  options.folder = shared;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    options.user = kNobody;
    ASSERT_EQ(::chown((shared / "out.raw").c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  }
  const ChildResult result = cli({"fw.mbn", "out.raw"}, options);
  ASSERT_NE(result.exitCode, 127) << "the child could not start as an unprivileged user";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Cannot create file \"" + shown(shared / "out.raw") + "\". Permission denied.\n");
  EXPECT_EQ(testing::readBytes(shared / "out.raw"), old);
  EXPECT_EQ(statusOf(shared / "out.raw").st_mode & 07777, 0444U);
  EXPECT_EQ(temporaryFiles(shared), std::vector<std::string>{});
}

// A symbolic link at the output path is written through, never replaced by a file:
// the file it points to gets the image (created if missing), or the run reports what
// writing through the link gives.
TEST_F(Faults, SymbolicLinksAreWrittenThrough) {
  const SmallFlash flash;
  const Bytes old = testing::pattern(100, 42);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> where it points
    std::optional<std::string> regularFile;                  // an existing file the link points to
    int exitCode;
    std::string reason;                  // for exit 1
    std::optional<std::string> imageAt;  // where the image lands, for exit 0
  };
  const Case cases[] = {
      {"a link to a file", {{"out.raw", "real.raw"}}, "real.raw", 0, "", "real.raw"},
      {"a dangling link", {{"out.raw", "made.raw"}}, std::nullopt, 0, "", "made.raw"},
      {"a link into a missing folder",
       {{"out.raw", "missing/x.raw"}},
       std::nullopt,
       1,
       "No such file or directory",
       std::nullopt},
      {"a link loop",
       {{"out.raw", "loop.raw"}, {"loop.raw", "out.raw"}},
       std::nullopt,
       1,
       "Too many levels of symbolic links",
       std::nullopt},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = folder("case" + std::to_string(++number));
    testing::writeBytes(here / "fw.mbn", flash.file);
    if (c.regularFile) testing::writeBytes(here / *c.regularFile, old);
    for (const auto& [name, to] : c.links) fs::create_symlink(to, here / name);

    const ChildResult result = cli({"fw.mbn", "out.raw"}, here);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(testing::readBytes(here / *c.imageAt), flash.image);
    } else {
      EXPECT_EQ(result.err,
                "Cannot create file \"" + shown(here / "out.raw") + "\". " + c.reason + ".\n");
      EXPECT_FALSE(fs::exists(here / "missing"));
    }
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(here / name)) << name << " is no longer a link";
      if (fs::is_symlink(here / name)) {
        EXPECT_EQ(fs::read_symlink(here / name), to);
      }
    }
    EXPECT_EQ(temporaryFiles(here), std::vector<std::string>{});
  }
}

// Any name the file system takes works as a target: the temporary name does not grow
// with it.
TEST_F(Faults, LongestTargetNameWorks) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  const std::string name = std::string(246, 'o') + ".raw";
  ASSERT_EQ(name.size(), 250U);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    const ChildResult result = cli({"fw.mbn", name});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::readBytes(dir.path() / name), flash.image);
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
  }
}

// A flash file whose image is 1.5 GiB of filler around two tiny blocks: a run long enough
// to be caught while it writes.
Bytes longRunFile() { return testing::flashFile({block(0, 16), block(0x60000000, 16, 2)}); }

// Starts drelvik-cli on `input` -> `output` in `folder` and waits until its temporary
// file shows up there; the name is checked. Returns nothing if the run ended first.
std::optional<testing::RunningChild> startAndCatchWriting(const fs::path& here,
                                                          const std::string& input,
                                                          const std::string& output) {
  ChildOptions options;
  options.folder = here;
  options.timeout = std::chrono::seconds(120);
  std::optional<testing::RunningChild> child(
      testing::startChild(DRELVIK_CLI_PATH, {input, output}, options));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && child->running()) {
    const std::vector<std::string> names = temporaryFiles(here);
    if (!names.empty()) {
      EXPECT_EQ(names.size(), 1U);
      EXPECT_TRUE(names[0].starts_with(".drelvik-")) << names[0];
      EXPECT_LE(names[0].size(), 32U) << names[0];
      return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "no temporary file was seen while the run was writing";
  return std::nullopt;
}

// A run ended by a signal while it writes removes its temporary file and ends with the
// usual status for that signal; the file at the target stays as it was.
TEST_F(Faults, InterruptedRunLeavesNothingBehind) {
  const Bytes old = testing::pattern(100, 42);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path here = folder(std::string("signal") + std::to_string(signal));
    testing::writeBytes(here / "sparse.mbn", longRunFile());
    testing::writeBytes(here / "out.raw", old);

    std::optional<testing::RunningChild> child =
        startAndCatchWriting(here, "sparse.mbn", "out.raw");
    if (!child) continue;
    ASSERT_EQ(::kill(child->pid(), signal), 0);
    const ChildResult result = child->finish();
    EXPECT_FALSE(result.hung);
    EXPECT_TRUE(result.signal == signal || result.exitCode == 128 + signal)
        << "exit " << result.exitCode << ", signal " << result.signal << ": " << result.err;
    std::cout << "[          ] " << strsignal(signal) << ": "
              << (result.signal != 0 ? "ended by the signal " + std::to_string(result.signal)
                                     : "exit " + std::to_string(result.exitCode))
              << "\n";
    EXPECT_EQ(temporaryFiles(here), std::vector<std::string>{});
    EXPECT_EQ(testing::readBytes(here / "out.raw"), old);
  }
}

// A file-size limit (ulimit -f) makes the write fail with the system's reason, like a
// full disk, instead of killing the run.
TEST_F(Faults, FileSizeLimitIsAWriteError) {
  testing::writeBytes(dir.path() / "fw.mbn",
                      testing::flashFile({block(0, 16), block(0x200000, 16, 2)}));
  const Bytes old = testing::pattern(100, 42);
  testing::writeBytes(dir.path() / "out.raw", old);
  ChildOptions options;
  options.folder = dir.path();
  options.fileSizeLimit = rlim_t{1} << 20U;
  const ChildResult result = cli({"fw.mbn", "out.raw"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Cannot write file \"" + shown(dir.path() / "out.raw") + "\". File too large.\n");
  EXPECT_TRUE(result.out.ends_with("Extraction complete.\nExtracted 2097168 bytes raw data.\n"))
      << result.out;
  EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(testing::readBytes(dir.path() / "out.raw"), old);
}

// The limit met partway, by a write that goes out on its own thread while the next one
// is gathered: small blocks gathered in 1 MiB, and text, each several times the limit.
// The run fails with the system's reason as before, and leaves nothing behind.
TEST_F(Faults, FileSizeLimitMetByAWriteMadeAside) {
  std::vector<testing::Block> small;
  for (std::uint32_t i = 0; i < 200000; ++i) small.push_back(block(0x10000 + 20 * i, 16, 5));
  const Bytes tiny = testing::flashFile(small);
  std::vector<testing::Block> large;  // 1.5 MiB in blocks of 64 KiB
  for (std::uint32_t i = 0; i < 24; ++i) large.push_back(block(0x10000 * i, 0x10000, 6));
  const Bytes text = testing::flashFile(large);
  struct Case {
    const char* name;
    const Bytes* input;
    const char* format;
  };
  const Case cases[] = {
      {"small blocks, raw", &tiny, "raw"},
      {"Intel HEX", &text, "ihex"},
      {"S-records", &text, "srec"},
  };
  const Bytes old = testing::pattern(100, 42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeBytes(dir.path() / "fw.mbn", *c.input);
    testing::writeBytes(dir.path() / "out.bin", old);
    ChildOptions options;
    options.folder = dir.path();
    options.fileSizeLimit = rlim_t{1} << 20U;
    const ChildResult result = cli({"--format", c.format, "fw.mbn", "out.bin"}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Cannot write file \"" + shown(dir.path() / "out.bin") + "\". File too large.\n");
    EXPECT_TRUE(result.out.find("Extraction complete.\n") != std::string::npos) << result.out;
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(testing::readBytes(dir.path() / "out.bin"), old);
  }
}

// An ELF file holds its data, not its image: 16 bytes at 0 and at 0x200000 fit a 1 MiB
// limit. A block that goes back spreads the image out in a scratch file as large as
// the image: there the limit is a write error, and the output stays as it was.
TEST_F(Faults, FileSizeLimitAndTheElfFile) {
  const Bytes old = testing::pattern(100, 42);
  struct Case {
    const char* name;
    std::vector<testing::Block> blocks;
    bool written;
  };
  const Case cases[] = {
      {"rising blocks", {block(0, 16), block(0x200000, 16, 2)}, true},
      {"a block back", {block(0, 16), block(0x200000, 16, 2), block(0x100, 8, 3)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeBytes(dir.path() / "fw.mbn", testing::flashFile(c.blocks));
    testing::writeBytes(dir.path() / "out.elf", old);
    ChildOptions options;
    options.folder = dir.path();
    options.fileSizeLimit = rlim_t{1} << 20U;
    const ChildResult result = cli({"--format", "elf", "fw.mbn", "out.elf"}, options);
    EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
    if (c.written) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_LT(fs::file_size(dir.path() / "out.elf"), 1024U);
      continue;
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Cannot write file \"" + shown(dir.path() / "out.elf") + "\". File too large.\n");
    EXPECT_EQ(testing::readBytes(dir.path() / "out.elf"), old);
  }
}

// Replacing a file flushes the new content before the rename and the folder after it,
// so that a crash leaves the old file or the new one, never an empty one. Seen through
// strace's record of the calls.
TEST_F(Faults, ReplacingAFileFlushesAroundTheRename) {
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace))
    GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it).";
  const SmallFlash flash;
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {{"an earlier output", "fw.mbn", "out.raw"},
                        {"the input itself", "fw.mbn", "fw.mbn"}};
  const std::regex flush(R"(\b(fsync|fdatasync)\()"), rename(R"(\brename(at2?)?\()");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = folder("case" + std::to_string(++number));
    testing::writeBytes(here / "fw.mbn", flash.file);
    testing::writeBytes(here / "out.raw", testing::pattern(100, 42));
    const fs::path trace = dir.path() / ("trace" + std::to_string(number));
    ChildOptions options;
    options.folder = here;
    options.environment = {
        "LSAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run under ptrace
    const ChildResult result = testing::runChild(
        strace.string(),
        {"-f", "-o", trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
         DRELVIK_CLI_PATH, c.input, c.output},
        options);
    if (result.exitCode != 0 && (result.err.find("ptrace") != std::string::npos ||
                                 result.err.find("PTRACE") != std::string::npos)) {
      GTEST_SKIP() << "strace cannot trace here: " << result.err;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(testing::readBytes(here / c.output), flash.image);

    std::vector<std::string> calls;  // "flush" and "rename", in order
    std::istringstream lines(testing::slurp(trace));
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, rename)) calls.push_back("rename");
      if (std::regex_search(line, flush)) calls.push_back("flush");
    }
    const auto renamed = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(renamed, calls.end()) << "no rename seen:\n" << testing::slurp(trace);
    EXPECT_NE(std::find(calls.begin(), renamed, "flush"), renamed)
        << "no flush before the rename:\n"
        << testing::slurp(trace);
    EXPECT_NE(std::find(renamed, calls.end(), "flush"), calls.end())
        << "no flush after the rename:\n"
        << testing::slurp(trace);
  }
}

// Loader mode whose prologue file is the input itself: the input is read whole before
// its name is replaced, so both files hold what splitting the original gives.
TEST_F(Faults, LoaderOutputThatIsTheInput) {
  const Bytes loader = testing::loaderFile(100, 1000);
  testing::writeBytes(dir.path() / "x_PROLOGUE.bin", loader);
  const ChildResult result = cli({"--loader", "x_PROLOGUE.bin", "x.bin"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(testing::contents(dir.path()),
            (testing::Files{{"x_PROLOGUE.bin", Bytes(loader.begin() + 896, loader.begin() + 996)},
                            {"x_PAYLOAD.bin", Bytes(loader.begin() + 996, loader.end())}}));
}

// The refusal of a run two of whose files are one, as drelvik-cli shows it.
std::string oneFileRefusal(const std::string& writer, const std::string& other) {
  return "drelvik-cli: " + writer + " and " + other + " are one file: give " +
         writer.substr(0, writer.find(" \"")) + " a file of its own\n";
}

std::string role(const std::string& name, const fs::path& path) {
  return name + " \"" + shown(path) + "\"";
}

// The spellings users reach one file by (./, sub/.., a doubled separator, a link, a new
// file's two names) are seen through in both modes and in a map: the picture never
// replaces the input or an output, the loader's parts never one another. The run is
// refused as a usage error before anything is read or written.
TEST_F(Faults, FilesOfARunThatAreOneFileAreRefused) {
  const Bytes flash = SmallFlash().file;
  const Bytes loader = testing::loaderFile(100, 1000);
  const Bytes old = testing::pattern(10, 9);
  struct Case {
    const char* args;   // split at blanks; "HERE" stands for the case's folder
    const char* clash;  // "role path|role path": the file refused and the one it is
    std::vector<std::string> existing = {};                       // beside fw.mbn, ldr.mbn and sub/
    std::vector<std::pair<std::string, std::string>> links = {};  // name -> where it points
  };
  // clang-format off
  const Case cases[] = {
      {"--picture ./fw.mbn fw.mbn fw.raw", "picture fw.mbn|input fw.mbn"},
      {"--map --picture ./fw.mbn fw.mbn", "picture fw.mbn|input fw.mbn"},
      {"--picture ./fw.raw fw.mbn fw.raw", "picture fw.raw|output fw.raw", {"fw.raw"}},
      {"--picture sub/../fw.raw fw.mbn fw.raw", "picture fw.raw|output fw.raw"},
      {"--picture HERE//fw.raw fw.mbn fw.raw", "picture fw.raw|output fw.raw", {"fw.raw"}},
      {"--picture p.svg fw.mbn fw.raw", "picture p.svg|output fw.raw", {"fw.raw"},
       {{"p.svg", "fw.raw"}}},
      {"--json --picture p.svg fw.mbn fw.raw", "picture p.svg|input fw.mbn", {},
       {{"p.svg", "sub/../fw.mbn"}}},
      {"--loader --json --picture out_PROLOGUE.bin ldr.mbn out.bin",
       "picture out_PROLOGUE.bin|prologue out_PROLOGUE.bin"},
      {"--loader --picture sub/../out_PAYLOAD.bin ldr.mbn out.bin",
       "picture out_PAYLOAD.bin|payload out_PAYLOAD.bin", {"out_PAYLOAD.bin"}},
      {"--loader ldr.mbn out.bin", "payload out_PAYLOAD.bin|prologue out_PROLOGUE.bin",
       {"out_PROLOGUE.bin"}, {{"out_PAYLOAD.bin", "out_PROLOGUE.bin"}}},
      {"--loader ldr.mbn sub/out.bin", "payload sub/out_PAYLOAD.bin|prologue sub/out_PROLOGUE.bin",
       {}, {{"sub/out_PAYLOAD.bin", "../sub/out_PROLOGUE.bin"}}},
      {"--map --loader --picture ./ldr.mbn ldr.mbn", "picture ldr.mbn|input ldr.mbn"},
  };
  // clang-format on
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path here = folder("case" + std::to_string(++number));
    testing::writeFiles(here, {{"fw.mbn", flash}, {"ldr.mbn", loader}, {"sub/", {}}});
    for (const std::string& name : c.existing) testing::writeBytes(here / name, old);
    for (const auto& [name, to] : c.links) fs::create_symlink(to, here / name);
    const testing::Files before = testing::contents(here);
    std::vector<std::string> args;
    std::istringstream words(c.args);
    for (std::string word; words >> word;)
      args.push_back(word.starts_with("HERE") ? here.string() + word.substr(4) : word);

    const ChildResult result = cli(args, here);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    // "role path" as the refusal names it: "the role" and the path made whole.
    const auto named = [&here](const std::string& file) {
      const std::size_t blank = file.find(' ');
      return role("the " + file.substr(0, blank), here / file.substr(blank + 1));
    };
    const std::string clash = c.clash;
    const std::string refusal = oneFileRefusal(named(clash.substr(0, clash.find('|'))),
                                               named(clash.substr(clash.find('|') + 1)));
    EXPECT_TRUE(result.err.starts_with(refusal + "Usage: drelvik-cli")) << result.err;
    EXPECT_EQ(testing::contents(here), before);
  }
}

// The picture as standard output by another name (/dev/stdout, or the file stdout is
// redirected to) is refused against OUTPUT "-": image and picture never share one stream.
// The child has a /dev of its own, as in StdoutAsTheOutput.
TEST_F(Faults, PictureThatIsStandardOutputByAnotherName) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  const fs::path redirected = dir.path() / "out.svg";
  testing::writeBytes(redirected, {});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool toFile;  // stdout is out.svg, else a pipe
    std::string writer;
  };
  const Case cases[] = {
      {"/dev/stdout, a pipe",
       {"--picture", "/dev/stdout", "fw.mbn", "-"},
       false,
       "the picture \"/dev/stdout\""},
      {"/dev/stdout, a file",
       {"--json", "--picture", "/dev/stdout", "fw.mbn", "-"},
       true,
       "the picture \"/dev/stdout\""},
      {"the file stdout goes to",
       {"--picture", "out.svg", "fw.mbn", "-"},
       true,
       role("the picture", redirected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2] = {-1, -1};
    if (c.toFile) {
      ends[1] = ::open(redirected.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    }
    ASSERT_GE(ends[1], 0) << std::strerror(errno);
    ChildOptions options;
    options.folder = dir.path();
    options.stdoutDescriptor = ends[1];
    options.privateDev = true;
    const ChildResult result = testing::runChild(DRELVIK_CLI_PATH, c.args, options);
    ::close(ends[1]);
    const std::string written = c.toFile ? testing::slurp(redirected) : drain(ends[0]);
    if (!c.toFile) ::close(ends[0]);
    if (result.exitCode == testing::kNoPrivateDev && result.err.starts_with("private /dev: ")) {
      GTEST_SKIP() << "Cannot give the child a /dev of its own here (" << result.err
                   << "); this case needs root, as in CI.";
    }
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.starts_with(oneFileRefusal(c.writer, "the output (standard output)") +
                                       "Usage: drelvik-cli"))
        << result.err;
    EXPECT_EQ(written, "");
    EXPECT_EQ(testing::contents(dir.path()),
              (testing::Files{{"fw.mbn", flash.file}, {"out.svg", {}}}));
  }
}

// A picture that cannot be written (a full device, a full disk, standard output on a
// full device) ends the run before any output is put in place: status 1, no output
// listed, whatever stood at the outputs kept byte for byte, no temporary file left.
TEST_F(Faults, PictureThatCannotBeWrittenLeavesNoOutputInPlace) {
  const SmallFlash flash;
  const Bytes loader = testing::loaderFile(100, 1000);
  const Bytes old = testing::pattern(10, 9);
  const fs::path disk = dir.path() / "disk";
  testing::SmallDisk mount(disk, "64k");
  if (!mount.mounted()) {
    GTEST_SKIP() << "Cannot mount a small tmpfs here (" << mount.problem()
                 << "); this case needs root, as in CI.";
  }
  const fs::path full = disk / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "Cannot make a device node here (mknod: " << std::strerror(errno) << ").";
  }
  // The disk itself full to its last byte.
  {
    const int filler = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const Bytes piece(4096, 0);
    while (::write(filler, piece.data(), piece.size()) > 0) {
    }
    ::close(filler);
  }
  const std::string fullDevice =
      "Cannot write file \"" + shown(full) + "\". No space left on device.";
  const std::string fullDisk =
      "Cannot write file \"" + shown(disk / "p.svg") + "\". No space left on device.";
  const std::string fullStdout = "Cannot write standard output. No space left on device.";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stdoutFull;
    std::string error;
  };
  const Case cases[] = {
      {"--json, flash, a full device",
       {"--json", "--picture", full.string(), "fw.mbn", "o.raw"},
       false,
       fullDevice},
      {"--json, loader, a full device",
       {"--json", "--loader", "--picture", full.string(), "ldr.mbn", "o.raw"},
       false,
       fullDevice},
      {"--json, flash, ELF, a full disk",
       {"--json", "--format", "elf", "--picture", (disk / "p.svg").string(), "fw.mbn", "o.raw"},
       false,
       fullDisk},
      {"--json, loader, a full disk",
       {"--json", "--loader", "--picture", (disk / "p.svg").string(), "ldr.mbn", "o.raw"},
       false,
       fullDisk},
      {"--json, flash, stdout a full device",
       {"--json", "--picture", "-", "fw.mbn", "o.raw"},
       true,
       fullStdout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Files files = {{"fw.mbn", flash.file},
                                  {"ldr.mbn", loader},
                                  {"o.raw", old},
                                  {"o_PROLOGUE.raw", old},
                                  {"o_PAYLOAD.raw", old}};
    const fs::path here = folder(std::string("case") + std::to_string(&c - cases));
    testing::writeFiles(here, files);
    ChildOptions options;
    options.folder = here;
    int sink = -1;
    if (c.stdoutFull) {
      sink = ::open(full.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(sink, 0) << std::strerror(errno);
      options.stdoutDescriptor = sink;
    }
    const ChildResult result = cli(c.args, options);
    if (sink >= 0) ::close(sink);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.ends_with(c.error + "\n")) << result.err;
    const std::string& report = c.stdoutFull ? result.err : result.out;
    EXPECT_NE(report.find("\"outputs\": [],"), std::string::npos) << report;
    EXPECT_NE(report.find("\"exitStatus\": 1"), std::string::npos) << report;
    EXPECT_EQ(testing::contents(here), files);
    EXPECT_EQ(temporaryFiles(disk), std::vector<std::string>{});
  }
}

// A block device is read to its real size: the same log and image as the file it shows.
TEST_F(Faults, BlockDeviceInputReadsLikeItsFile) {
  Bytes file = testing::flashFile({block(0x100, 100), block(0x300, 64, 3)});
  file.resize((file.size() + 511) / 512 * 512, 0);  // a loop device shows whole sectors only
  testing::writeBytes(dir.path() / "fw.mbn", file);
  const std::string attach =
      "losetup --find --show --read-only " + (dir.path() / "fw.mbn").string() + " 2>&1";
  FILE* pipe = ::popen(attach.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string device = drain(::fileno(pipe));
  const int status = ::pclose(pipe);
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  if (status != 0 || !device.starts_with("/dev/")) {
    GTEST_SKIP() << "Cannot attach a loop device here (losetup: " << device
                 << "); this case needs root, as in CI.";
  }
  const ChildResult fromFile = cli({"fw.mbn", "file.raw"});
  const ChildResult fromDevice = cli({device, "device.raw"});
  (void)std::system(("losetup -d " + device).c_str());
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_EQ(fromDevice.exitCode, 0) << fromDevice.err;
  EXPECT_EQ(fromDevice.out, fromFile.out);
  EXPECT_EQ(testing::readBytes(dir.path() / "device.raw"),
            testing::readBytes(dir.path() / "file.raw"));
  EXPECT_EQ(testing::readBytes(dir.path() / "device.raw").size(), 0x300U + 64 - 0x100);
}

// drelvik-cli's own log that cannot be written ends the run with exit 1 and the reason.
TEST_F(Faults, LogThatCannotBeWritten) {
  const SmallFlash flash;
  testing::writeBytes(dir.path() / "fw.mbn", flash.file);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << std::strerror(errno);
  struct Case {
    const char* name;
    int descriptor;
    bool closed;
    std::string reason;
  };
  const Case cases[] = {{"stdout is /dev/full", full, false, "No space left on device"},
                        {"stdout is closed", -1, true, "Bad file descriptor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.folder = dir.path();
    options.stdoutDescriptor = c.descriptor;
    options.closeStdout = c.closed;
    const ChildResult result = cli({"fw.mbn", "out.raw"}, options);
    EXPECT_EQ(result.exitCode, 1);
    const std::string expected = "drelvik-cli: cannot write the log: " + c.reason;
    EXPECT_TRUE(result.err == expected + "\n" || result.err == expected + ".\n") << result.err;
    // With no stdout the next file the run opens gets descriptor 1: no log line may
    // end up in the image.
    if (fs::exists(dir.path() / "out.raw")) {
      EXPECT_EQ(testing::readBytes(dir.path() / "out.raw"), flash.image);
    }
  }
  ::close(full);
}

// An output that cannot be written still gets the whole log of the layout (damaged
// blocks included) before the error, and no temporary file is left.
TEST_F(Faults, UnwritableOutputStillLogsTheWholeLayout) {
  const fs::path disk = dir.path() / "disk";
  testing::SmallDisk mount(disk, "64k");
  if (!mount.mounted()) {
    GTEST_SKIP() << "Cannot mount a small tmpfs here (" << mount.problem()
                 << "); this case needs root, as in CI.";
  }
  testing::Block cut = block(0x20010, 10, 3);
  cut.statedSize = 100;
  testing::writeBytes(
      dir.path() / "fw.mbn",
      testing::flashFile({block(0, 16384), block(0x100, 16, 2), block(0x20000, 16, 5), cut}));
  const ChildResult result = cli({"fw.mbn", (disk / "out.raw").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "Cannot write file \"" + shown(disk / "out.raw") + "\". No space left on device.\n");
  EXPECT_EQ(result.out,
            report(ProcessMode::Flash, "4 (0x04)") +
                "Extracting raw content...\nBlock #2 overlaps earlier data, overwriting...\n"
                "Block #4 is truncated, stopping...\nExtraction complete.\n"
                "Extracted 131098 bytes raw data.\n");
  EXPECT_EQ(testing::contents(disk), testing::Files{});
}

}  // namespace
}  // namespace drelvik
