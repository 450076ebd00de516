// drelvik-cli, in-process, reads INPUT '-' (standard input, here a pipe) and an input
// that reads forward only (a FIFO) as it reads a file: for every sample and generated
// file, in every format and both modes, the log, the JSON report and map, the outputs,
// the picture and the exit status are those of the same bytes given by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_app.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/sample_files.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// How the input reaches the run.
enum class Feed { Name, Pipe, Fifo };
constexpr const char* kFeedNames[] = {"by name", "through a pipe", "through a FIFO"};

// Writes `bytes` to `descriptor` in pieces, as `cat` does, and closes it; a reader that
// stops early ends it (EPIPE, the signal being ignored).
void writeAndClose(int descriptor, const Bytes& bytes) {
  for (std::size_t at = 0; descriptor >= 0 && at < bytes.size();) {
    const std::size_t step = std::min<std::size_t>(bytes.size() - at, 8192);
    const ssize_t written = ::write(descriptor, bytes.data() + at, step);
    if (written <= 0) break;
    at += static_cast<std::size_t>(written);
  }
  if (descriptor >= 0) ::close(descriptor);
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

// drelvik-cli with `args`, in which "IN" stands for the input and "DIR/" for `folder`:
// "DIR/in.mbn" holding `input` (by name), "-" with `input` on a pipe as standard input,
// or the FIFO "DIR/in.mbn" (its S-records' S0 names the same file) that a writer opens
// and fills.
Result runFed(Feed feed, const fs::path& folder, std::vector<std::string> args,
              const Bytes& input) {
  const fs::path path = folder / "in.mbn";
  for (std::string& arg : args) {
    if (arg == "IN") arg = feed == Feed::Pipe ? "-" : path.string();
    if (arg.starts_with("DIR/")) arg = (folder / arg.substr(4)).string();
  }
  args.insert(args.begin(), "drelvik-cli");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  std::thread writer;
  int savedStdin = -1;
  switch (feed) {
    case Feed::Name:
      testing::writeBytes(path, input);
      break;
    case Feed::Pipe: {
      int ends[2];
      EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      savedStdin = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
      ::dup2(ends[0], 0);
      ::close(ends[0]);
      writer = std::thread(writeAndClose, ends[1], std::cref(input));
      break;
    }
    case Feed::Fifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      writer = std::thread(
          [&path, &input] { writeAndClose(::open(path.c_str(), O_WRONLY | O_CLOEXEC), input); });
      break;
  }
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCli(static_cast<int>(args.size()), argv.data(), out, err);
  if (savedStdin >= 0) {
    // The run's reading end goes: a run that stopped reading early ends the writer.
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
  }
  if (feed == Feed::Fifo) {
    // A run that never opened the FIFO would leave its writer waiting for a reader: a
    // reader that comes and goes lets it on, to meet EPIPE.
    const int unblock = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (unblock >= 0) ::close(unblock);
  }
  if (writer.joinable()) writer.join();
  return {status, out.str(), err.str()};
}

// The files `folder` holds, the input left out.
std::map<std::string, Bytes> outputsIn(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "in.mbn") files[name] = testing::readBytes(entry.path());
  }
  return files;
}

// A run's texts, its folder replaced by "DIR" and a report's "input" line dropped (the
// path, or "-" for standard input).
std::string comparable(std::string text, const fs::path& folder) {
  const std::string prefix = folder.string();
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
    text.replace(at, prefix.size(), "DIR");
  const std::size_t input = text.find("\n  \"input\": ");
  if (input != std::string::npos) text.erase(input, text.find('\n', input + 1) - input);
  return text;
}

// An S-record file with its S0 record dropped.
std::string behindS0(const Bytes& file) {
  const std::string text(file.begin(), file.end());
  return text.substr(std::min(text.size(), text.find('\n')));
}

// The S0 record of an S-record file whose input has no name: no bytes of name.
constexpr const char* kNamelessS0 = "S0030000FC\n";

// The ways a flash file is run: every format with its report (raw with its picture),
// the plain log and the map; a loader file split with its report and picture, its
// plain log and its map.
const std::vector<std::vector<std::string>> kFlashArgs = {
    {"--json", "--picture", "DIR/p.svg", "IN", "DIR/out.raw"},
    {"--json", "--format", "elf", "--machine", "arm", "IN", "DIR/out.elf"},
    {"--json", "--format", "ihex", "IN", "DIR/out.hex"},
    {"--json", "--strict", "--format", "srec", "IN", "DIR/out.srec"},
    {"IN", "DIR/plain.raw"},
    {"--map", "IN"},
};
const std::vector<std::vector<std::string>> kLoaderArgs = {
    {"--json", "--loader", "--picture", "DIR/p.svg", "IN", "DIR/out.bin"},
    {"--loader", "IN", "DIR/plain.bin"},
    {"--map", "--loader", "--json", "IN"},
};

struct Case {
  std::string name;
  const Bytes* bytes;
  bool loader;
};

TEST(Pipes, EveryFileReadsThroughAPipeAndAFifoAsByName) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  const std::vector<testing::GeneratedFile> generated = testing::generatedFiles(38, 130);
  std::vector<Case> cases;
  for (const testing::SampleFile& sample : testing::sampleFiles()) {
    cases.push_back({sample.name, &sample.bytes, false});
    cases.push_back({sample.name, &sample.bytes, true});
  }
  for (const testing::GeneratedFile& file : generated)
    cases.push_back({file.name, &file.bytes, file.loader});

  int run = 0;
  for (const Case& file : cases) {
    // A raw image of gigabytes (the image at the 2 GiB limit) is read back in the
    // other formats only.
    const bool rawToo = testing::imageExtent(*file.bytes) < (std::uint64_t{64} << 20U);
    for (const std::vector<std::string>& args : file.loader ? kLoaderArgs : kFlashArgs) {
      if (!rawToo && args.back().ends_with(".raw")) continue;
      std::string what = file.name;
      for (const std::string& arg : args) what += " " + arg;
      const fs::path byName = dir.path() / std::to_string(run++);
      fs::create_directories(byName);
      const Result want = runFed(Feed::Name, byName, args, *file.bytes);
      std::map<std::string, Bytes> wantFiles = outputsIn(byName);
      fs::remove_all(byName);
      for (const Feed feed : {Feed::Pipe, Feed::Fifo}) {
        SCOPED_TRACE(what + ", " + kFeedNames[static_cast<int>(feed)]);
        const fs::path folder = dir.path() / std::to_string(run++);
        fs::create_directories(folder);
        const Result got = runFed(feed, folder, args, *file.bytes);
        EXPECT_EQ(got.status, want.status);
        std::string wantOut = comparable(want.out, byName);
        if (feed == Feed::Pipe && wantFiles.contains("out.srec")) {
          // The S0 record of standard input's S-records is shorter by the name's digits.
          const std::string bytes = "\"bytes\": " + std::to_string(wantFiles["out.srec"].size());
          const std::size_t at = wantOut.find(bytes);
          if (at != std::string::npos) {
            const std::size_t nameDigits = 2 * std::string("in.mbn").size();
            wantOut.replace(
                at, bytes.size(),
                "\"bytes\": " + std::to_string(wantFiles["out.srec"].size() - nameDigits));
          }
        }
        EXPECT_EQ(comparable(got.out, folder), wantOut);
        EXPECT_EQ(comparable(got.err, folder), comparable(want.err, byName));
        std::map<std::string, Bytes> gotFiles = outputsIn(folder);
        fs::remove_all(folder);
        if (feed == Feed::Pipe && gotFiles.contains("out.srec")) {
          // Standard input has no name for the S0 record; the records behind it are
          // the same.
          const Bytes& text = gotFiles["out.srec"];
          EXPECT_TRUE(std::string(text.begin(), text.end()).starts_with(kNamelessS0));
          EXPECT_EQ(behindS0(text), behindS0(wantFiles.at("out.srec")));
          std::map<std::string, Bytes> others = wantFiles;
          gotFiles.erase("out.srec");
          others.erase("out.srec");
          EXPECT_EQ(gotFiles, others);
        } else {
          EXPECT_EQ(gotFiles, wantFiles);
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelvik
