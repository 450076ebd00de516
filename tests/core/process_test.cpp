// One whole run: its opening lines, invalid headers, file errors and the error box text.
#include "core/run/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "core/base/run_error.hpp"
#include "core/run/run_job.hpp"
#include "tests/support/error_box_cases.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::errorOf;
using testing::MemoryLog;

// Writes `file` as "in" in `dir` and runs it to "out" (flash mode unless told).
RunOutcome runOn(const testing::TempDir& dir, const Bytes& file, MemoryLog& log,
                 ProcessMode mode = ProcessMode::Flash) {
  testing::writeBytes(dir.file("in"), file);
  return runProcess({dir.file("in"), dir.file("out"), mode}, log);
}

TEST(Process, ClearsAndCatchesUpBeforeTakingTheRequest) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile({}));
  MemoryLog log;
  log.lines = {"line of an earlier run"};
  std::vector<std::string> callsWhenTaken;
  runProcess(
      [&] {
        callsWhenTaken = log.calls;
        return ProcessRequest{dir.file("in"), dir.file("out"), ProcessMode::Flash};
      },
      log);
  EXPECT_EQ(callsWhenTaken, (std::vector<std::string>{"clear", "catchUp"}));
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "catchUp"), 1);
  EXPECT_EQ(log.lines.front(), "Reading BABE header...");
}

TEST(Process, WholeLogOfAFlashRun) {
  testing::TempDir dir;
  Bytes file =
      testing::flashFile({{0x1000, testing::pattern(16)}, {0x1020, testing::pattern(16)}}, 0x20);
  file[4] = 0xFF;
  file[16] = 0x9A;
  MemoryLog log;
  EXPECT_EQ(runOn(dir, file, log), RunOutcome::OutputsWritten);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Reading BABE header...", "Header seems valid.", "Header type: Flash",
                           "Analyzing header...", "Flashblocks: 2 (0x02)", "Header CID is 154...",
                           "Header color: Blue", "Header is DB2010...", "Extracting raw content...",
                           "Extraction complete.", "Extracted 48 bytes raw data."}));
}

// A stated count whose table reaches 40 GiB beyond the end of a small file: the
// first block header lies beyond the end and nothing is read, on every system
// (a position that kept only its low 32 bits would land back inside the file).
TEST(Process, ABlockTableBeyondTheEndLeavesNothingToRead) {
  testing::TempDir dir;
  const Bytes file = testing::flashFile({{0x1000, testing::pattern(16)}}, 0x21, 0x7FFFFFFF);
  ASSERT_EQ(file.size(), 940U);
  MemoryLog log;
  EXPECT_EQ(runOn(dir, file, log), RunOutcome::OutputsWritten);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Reading BABE header...", "Header seems valid.", "Header type: Flash",
                           "Analyzing header...", "Flashblocks: 2147483647 (0x7FFFFFFF)",
                           "Header CID is 0...", "Header color: Red", "Header is DB2020",
                           "Extracting raw content...", "Block #1 is truncated, stopping...",
                           "Extraction complete.", "Extracted 0 bytes raw data."}));
  EXPECT_TRUE(testing::readBytes(dir.file("out")).empty());
}

TEST(Process, InvalidOrShortHeaderEndsTheRunWithoutOutput) {
  Bytes swapped = testing::babeHeader();
  std::swap(swapped[0], swapped[1]);
  Bytes shortHeader = testing::babeHeader();
  shortHeader.resize(895);
  const std::pair<const char*, Bytes> cases[] = {
      {"bytes swapped", swapped}, {"empty", {}}, {"one byte", {0xBA}}, {"895 bytes", shortHeader}};
  for (const auto& [name, file] : cases) {
    for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
      SCOPED_TRACE(name);
      testing::TempDir dir;
      MemoryLog log;
      EXPECT_EQ(runOn(dir, file, log, mode), RunOutcome::NoOutput);
      EXPECT_EQ(log.lines,
                (std::vector<std::string>{"Reading BABE header...", "Header is invalid!"}));
      EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    }
  }
}

TEST(Process, HeaderWithOnlyTheMagicIsValid) {
  testing::TempDir dir;
  Bytes file(896, 0);
  file[0] = 0xBA;
  file[1] = 0xBE;
  MemoryLog log;
  EXPECT_EQ(runOn(dir, file, log), RunOutcome::OutputsWritten);
  EXPECT_EQ(log.lines.back(), "Extracted 0 bytes raw data.");
  EXPECT_TRUE(std::filesystem::exists(dir.file("out")));
  EXPECT_TRUE(testing::readBytes(dir.file("out")).empty());
}

// POSIX reasons and '/' paths; tests/windows checks the Windows texts.
#ifndef _WIN32
TEST(Process, FileErrorsNameTheFullPathAndTheSystemsReason) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile({{0, testing::pattern(4)}}));
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string in = dir.file("in");
  struct Case {
    const char* name;
    ProcessRequest request;
    std::string error;
    std::size_t linesLogged;
  };
  const Case cases[] = {
      {"missing input",
       {dir.file("missing.mbn"), dir.file("out"), ProcessMode::Flash},
       "Cannot open file \"" + dir.file("missing.mbn") + "\". No such file or directory",
       1},
      {"input is a folder",
       {dir.file("folder"), dir.file("out"), ProcessMode::Flash},
       "Cannot open file \"" + dir.file("folder") + "\". Is a directory",
       1},
      {"output folder missing",
       {in, dir.file("no/such/out.raw"), ProcessMode::Flash},
       "Cannot create file \"" + dir.file("no/such/out.raw") + "\". No such file or directory",
       11},
      {"output is a folder",
       {in, dir.file("folder"), ProcessMode::Flash},
       "Cannot create file \"" + dir.file("folder") + "\". Is a directory",
       11},
      {"loader output folder missing",
       {in, dir.file("no/out.raw"), ProcessMode::Loader},
       "Cannot create file \"" + dir.file("no/out_PROLOGUE.raw") + "\". No such file or directory",
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLog log;
    EXPECT_EQ(errorOf(c.request, log), c.error);
    EXPECT_EQ(log.lines.size(), c.linesLogged);
    EXPECT_EQ(log.lines.front(), "Reading BABE header...");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "nothing but the input and the folder";
}

TEST(Process, RelativeInputPathIsShownInFull) {
  testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  MemoryLog log;
  const std::string error = errorOf({"sub/../missing.bin", "out", ProcessMode::Flash}, log);
  std::filesystem::current_path(previous);
  EXPECT_EQ(error,
            "Cannot open file \"" + dir.file("missing.bin") + "\". No such file or directory");
}
#endif

TEST(Process, OutputEqualToInput) {
  const Bytes data = testing::pattern(32);
  const Bytes file = testing::flashFile({{0x40, data}});
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    testing::TempDir dir;
    testing::writeBytes(dir.file("fw.mbn"), file);
    MemoryLog log;
    runProcess({dir.file("fw.mbn"), dir.file("fw.mbn"), mode}, log);
    // Flash: the input was read and closed first, so it is replaced by the image.
    // Loader: the output path itself is never written.
    EXPECT_EQ(testing::readBytes(dir.file("fw.mbn")), mode == ProcessMode::Flash ? data : file);
  }
}

// What stands in a folder, name -> content, links as where they point: a refused
// run must leave it as it was.
std::map<std::string, std::string> folderAsItIs(const std::filesystem::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).generic_string();
    if (entry.is_symlink()) {
      found[name] = "-> " + std::filesystem::read_symlink(entry.path()).generic_string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = testing::readBytes(entry.path());
      found[name] = std::string(bytes.begin(), bytes.end());
    } else {
      found[name + "/"] = {};
    }
  }
  return found;
}

// The files a run writes are told apart by the files themselves, however they are
// spelled, before anything is read or written: the picture is never the input or an
// output, the loader's two parts never one file, for files that exist and for new ones.
// An output may be the input, and a map writes no output.
TEST(Process, FilesOfARunThatAreOneFileAreRefusedBeforeAnything) {
  struct Case {
    const char* how;  // "flash" or "loader", and " map" when nothing is written but the picture
    const char* output;
    const char* picture;  // none when empty
    const char* clash;    // "writer/other": the file refused and the one it is; "" when allowed
    std::vector<std::string> existing = {};  // made before the run, beside the inputs
    std::vector<std::pair<std::string, std::string>> links = {};  // name -> where it points
  };
  // Paths relative to the case's folder, where "sub" is a folder.
  // clang-format off
  const std::vector<Case> cases = {
      {"flash", "fw.raw", "./fw.mbn", "picture/input"},
      {"flash", "fw.raw", "sub/../fw.mbn", "picture/input"},
      {"flash", "fw.raw", "fw.raw", "picture/output"},
      {"flash", "fw.raw", "sub/../fw.raw", "picture/output"},
      {"flash", "fw.raw", "sub/../fw.raw", "picture/output", {"fw.raw"}},
      {"flash", "sub/x.raw", "sub//x.raw", "picture/output", {"sub/x.raw"}},
      {"flash map", "", "./fw.mbn", "picture/input"},
      {"flash map", "fw.raw", "fw.raw", ""},
      {"flash", "./fw.mbn", "", ""},
      {"flash", "fw.raw", "sub/../p.svg", "", {"p.svg"}},
      {"loader", "out.bin", "out_PROLOGUE.bin", "picture/prologue"},
      {"loader", "out.bin", "sub/../out_PAYLOAD.bin", "picture/payload", {"out_PAYLOAD.bin"}},
      {"loader", "out.bin", "./ldr.mbn", "picture/input"},
      {"loader map", "", "./ldr.mbn", "picture/input"},
      {"loader map", "out.bin", "out_PROLOGUE.bin", ""},
#ifndef _WIN32
      {"flash", "fw.raw", "p.svg", "picture/output", {"fw.raw"}, {{"p.svg", "fw.raw"}}},
      {"flash", "fw.raw", "p.svg", "picture/output", {}, {{"p.svg", "sub/../fw.raw"}}},
      {"flash map", "", "p.svg", "picture/input", {}, {{"p.svg", "fw.mbn"}}},
      {"loader", "out.bin", "", "payload/prologue", {"out_PROLOGUE.bin"},
       {{"out_PAYLOAD.bin", "out_PROLOGUE.bin"}}},
      {"loader", "out.bin", "", "payload/prologue", {}, {{"out_PAYLOAD.bin", "out_PROLOGUE.bin"}}},
      {"loader", "out.bin", "p.svg", "picture/payload", {}, {{"p.svg", "out_PAYLOAD.bin"}}},
#endif
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string how = c.how;
    const std::string clash = c.clash;
    SCOPED_TRACE(how + ": output " + c.output + ", picture " + c.picture +
                 (c.links.empty() ? "" : ", " + c.links[0].first + " -> " + c.links[0].second));
    testing::TempDir dir;
    const auto at = [&dir](const std::string& name) { return dir.path().string() + "/" + name; };
    std::filesystem::create_directory(dir.path() / "sub");
    testing::writeBytes(dir.file("fw.mbn"), testing::flashFile({{0x40, testing::pattern(32)}}));
    testing::writeBytes(dir.file("ldr.mbn"), testing::loaderFile(16, 64));
    for (const std::string& name : c.existing) testing::writeBytes(at(name), testing::pattern(5));
    for (const auto& [name, to] : c.links) std::filesystem::create_symlink(to, at(name));
    const auto before = folderAsItIs(dir.path());

    MemoryLog log;
    RunJob job;
    if (how.ends_with(" map")) job.target = OutputTarget::None;
    if (*c.picture != '\0') job.picturePath = at(c.picture);
    const bool flash = how.starts_with("flash");
    const std::string input = flash ? "fw.mbn" : "ldr.mbn";
    const std::string output = *c.output == '\0' ? std::string() : at(c.output);
    job.request = {at(input), output, flash ? ProcessMode::Flash : ProcessMode::Loader};
    const RunResult end = runJob(job, log);
    if (clash.empty()) {
      EXPECT_EQ(end.exitStatus(), 0) << end.error().value_or("");
      continue;
    }
    // Each file as the refusal names it: its role and its path as given, made whole.
    const std::map<std::string, std::string> paths = {{"input", input},
                                                      {"output", c.output},
                                                      {"picture", c.picture},
                                                      {"prologue", "out_PROLOGUE.bin"},
                                                      {"payload", "out_PAYLOAD.bin"}};
    const auto named = [&](const std::string& role) {
      return "the " + role + " \"" +
             std::filesystem::absolute(at(paths.at(role))).lexically_normal().string() + "\"";
    };
    const std::string writer = clash.substr(0, clash.find('/'));
    const std::string other = clash.substr(clash.find('/') + 1);
    EXPECT_EQ(end.exitStatus(), 2);
    EXPECT_EQ(end.error(), named(writer) + " and " + named(other) + " are one file: give the " +
                               writer + " a file of its own.");
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    EXPECT_EQ(folderAsItIs(dir.path()), before);
  }
}

// Every output is complete, and the picture written out, before the first output is put
// in place: a step there that fails (a picture that cannot be written) leaves no output
// in place and no temporary file.
TEST(Process, NothingIsPutInPlaceBeforeEveryFileIsWritten) {
  const auto names = [](const testing::TempDir& dir) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found.insert(entry.path().filename().string());
    return found;
  };
  struct Case {
    ProcessMode mode;
    std::set<std::string> written;
  };
  const Case cases[] = {
      {ProcessMode::Flash, {"fw.mbn", "out.bin", "p.svg"}},
      {ProcessMode::Loader, {"fw.mbn", "out_PROLOGUE.bin", "out_PAYLOAD.bin", "p.svg"}}};
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.mode == ProcessMode::Flash ? "Flash" : "Loader") +
                   (fails ? ", failing" : ""));
      testing::TempDir dir;
      Bytes file = testing::flashFile({{0x40, testing::pattern(32)}});
      testing::putLe32(file, 552, 8);
      testing::writeBytes(dir.file("fw.mbn"), file);
      std::set<std::string> seen;
      RunJob job;
      job.request = {dir.file("fw.mbn"), dir.file("out.bin"), c.mode};
      job.picturePath = dir.file("p.svg");
      // The last progress call, at the total, comes when every output is complete.
      job.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (done != total) return;
        for (const std::string& name : names(dir)) {
          if (!name.starts_with(".drelvik-")) seen.insert(name);
        }
        if (fails) throw RunError("Cannot write file p.svg");
      };
      MemoryLog log;
      const RunResult end = runJob(job, log);
      EXPECT_EQ(seen, std::set<std::string>{"fw.mbn"});
      EXPECT_EQ(end.exitStatus(), fails ? 1 : 0);
      EXPECT_EQ(names(dir), fails ? std::set<std::string>{"fw.mbn"} : c.written);
    }
  }
}

// Should putting the finished picture in place fail at the very end (here a folder has
// come to stand at its path), the outputs already in place stay: the run ends with its
// error and status 1, and the report lists the outputs written and not the picture.
TEST(Process, PictureThatFailsAtItsVeryEndLeavesTheOutputsListed) {
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    SCOPED_TRACE(mode == ProcessMode::Flash ? "Flash" : "Loader");
    testing::TempDir dir;
    Bytes file = testing::flashFile({{0x40, testing::pattern(32)}});
    testing::putLe32(file, 552, 8);
    testing::writeBytes(dir.file("fw.mbn"), file);
    RunJob job;
    job.request = {dir.file("fw.mbn"), dir.file("out.bin"), mode};
    job.picturePath = dir.file("p.svg");
    job.progress = [&dir](std::uint64_t done, std::uint64_t total) {
      if (done == total) std::filesystem::create_directories(dir.path() / "p.svg" / "in the way");
    };
    MemoryLog log;
    const RunResult result = runJob(job, log);
    const RunReport& report = result.report;
    EXPECT_EQ(result.exitStatus(), 1);
    ASSERT_TRUE(result.error().has_value());
    EXPECT_TRUE(result.error()->starts_with("Cannot create file \"" + dir.file("p.svg") + "\". "))
        << *result.error();
    std::vector<std::string> listed;
    for (const OutputRecord& output : report.outputs) listed.push_back(output.path);
    const std::vector<std::string> written =
        mode == ProcessMode::Flash
            ? std::vector<std::string>{dir.file("out.bin")}
            : std::vector<std::string>{dir.file("out_PROLOGUE.bin"), dir.file("out_PAYLOAD.bin")};
    EXPECT_EQ(listed, written);
    for (const std::string& path : written) EXPECT_TRUE(std::filesystem::is_regular_file(path));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".drelvik-")) << entry.path();
  }
}

TEST(Process, TheModeAloneDecidesHowTheFileIsTakenApart) {
  testing::TempDir dir;
  Bytes file = testing::flashFile({{0, testing::pattern(8)}});
  testing::putLe32(file, 552, 8);  // read as a prologue size in Loader mode
  testing::writeBytes(dir.file("in"), file);
  MemoryLog log;
  EXPECT_EQ(runProcess({dir.file("in"), dir.file("out.bin"), ProcessMode::Loader}, log),
            RunOutcome::OutputsWritten);
  EXPECT_EQ(log.lines[2], "Header type: Loader");
  EXPECT_EQ(testing::readBytes(dir.file("out_PROLOGUE.bin")),
            Bytes(file.begin() + 896, file.begin() + 904));
  EXPECT_EQ(testing::readBytes(dir.file("out_PAYLOAD.bin")), Bytes(file.begin() + 904, file.end()));
}

// Memory that runs out in the middle of a run (here: while the image is being
// laid out in its temporary file) ends it with "Out of memory", and the
// half-written output leaves no trace.
TEST(Process, MemoryThatRunsOutEndsTheRunWithoutTrace) {
  class FailingLog : public MemoryLog {
   public:
    void appendLine(std::string_view line) override {
      if (line == "Extraction complete." || line == "Done!") throw std::bad_alloc();
      MemoryLog::appendLine(line);
    }
  };
  const Bytes flash =
      testing::flashFile({{0x40, testing::pattern(32)}, {0x100000, testing::pattern(8)}});
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    SCOPED_TRACE(mode == ProcessMode::Flash ? "flash" : "loader");
    testing::TempDir dir;
    const Bytes file = mode == ProcessMode::Flash ? flash : testing::loaderFile(10, 100);
    testing::writeBytes(dir.file("in"), file);
    testing::writeBytes(dir.file("out.bin"), Bytes(3, 0x11));
    FailingLog log;
    EXPECT_EQ(errorOf({dir.file("in"), dir.file("out.bin"), mode}, log), "Out of memory");
    EXPECT_EQ(testing::fileNames(dir.path()), (std::vector<std::string>{"in", "out.bin"}));
    EXPECT_EQ(testing::readBytes(dir.file("out.bin")), Bytes(3, 0x11));
  }
}

// The progress hook hears of the reading in steps, up to the input's size, in
// both modes and while the text formats are written out; a hook that throws
// ends the run there, and the run leaves no trace.
TEST(Process, ProgressIsToldAndCanEndTheRun) {
  std::vector<testing::Block> blocks;
  for (std::int64_t i = 0; i < 400; ++i)
    blocks.push_back(testing::block(0x10000 * i, 0x10000, static_cast<std::uint8_t>(i)));
  const Bytes flash = testing::flashFile(blocks);  // 25 MiB of blocks
  // The same with a last block back at the start: its text is written after
  // the layout, from the scratch file.
  blocks.push_back(testing::block(0, 16, 7));
  const Bytes flashBack = testing::flashFile(blocks);
  const Bytes loader = testing::loaderFile(1000, 25 << 20U);
  struct Case {
    const char* name;
    const Bytes& file;
    ProcessMode mode;
    ImageFormat format;
  };
  const Case cases[] = {
      {"flash", flash, ProcessMode::Flash, ImageFormat::Raw},
      {"flash to Intel HEX", flash, ProcessMode::Flash, ImageFormat::IntelHex},
      {"flash to Intel HEX, a block back", flashBack, ProcessMode::Flash, ImageFormat::IntelHex},
      {"loader", loader, ProcessMode::Loader, ImageFormat::Raw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeBytes(dir.file("in"), c.file);
    std::vector<std::uint64_t> seen;
    RunOptions options;
    options.format = c.format;
    options.progress = [&seen, &c](std::uint64_t read, std::uint64_t size) {
      EXPECT_EQ(size, c.file.size());
      EXPECT_LE(read, size);
      EXPECT_GE(read, seen.empty() ? 0 : seen.back());
      seen.push_back(read);
    };
    MemoryLog log;
    EXPECT_EQ(runProcess({dir.file("in"), dir.file("out"), c.mode}, log, options),
              RunOutcome::OutputsWritten);
    // At least one call per 4 MiB read; the last reading figure near the end.
    ASSERT_GE(seen.size(), c.file.size() / ProgressTicker::kStep);
    EXPECT_GE(seen.back() + ProgressTicker::kStep, c.file.size());
    if (&c.file == &flashBack) {
      // Writing 25 MiB of data out as text after the layout goes on being told.
      EXPECT_GE(std::count(seen.begin(), seen.end(), seen.back()), 4);
    }

    // Ended from the hook half-way: the error, no output, no temporary file.
    const std::uint64_t half = c.file.size() / 2;
    options.progress = [half](std::uint64_t read, std::uint64_t) {
      if (read >= half) throw RunError("Stopped.");
    };
    std::filesystem::remove(dir.file("out"));
    std::filesystem::remove(dir.file("out_PROLOGUE"));
    std::filesystem::remove(dir.file("out_PAYLOAD"));
    EXPECT_EQ(errorOf({dir.file("in"), dir.file("out"), c.mode}, log, options), "Stopped.");
    EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{"in"});
  }
}

// Small blocks are laid out in runs of many at once where no report is kept:
// the hook is told the same figures, at the same blocks, as when one is kept
// (which takes them one by one), and the image is the same.
TEST(Process, ProgressOfSmallBlocksIsToldAtTheSameBlocksWithOrWithoutAReport) {
  std::vector<testing::Block> blocks;
  for (std::int64_t i = 0; i < 400000; ++i)
    blocks.push_back(testing::block(0x100 + 20 * i, 16, static_cast<std::uint8_t>(i)));
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile(blocks));  // 9.6 MiB of blocks
  const auto figures = [&dir](bool withReport) {
    std::vector<std::uint64_t> seen;
    RunReport report;
    RunOptions options;
    if (withReport) options.report = &report;
    options.progress = [&seen](std::uint64_t read, std::uint64_t) { seen.push_back(read); };
    MemoryLog log;
    EXPECT_EQ(
        runProcess({dir.file("in"), dir.file(withReport ? "with" : "without"), ProcessMode::Flash},
                   log, options),
        RunOutcome::OutputsWritten);
    return seen;
  };
  const std::vector<std::uint64_t> without = figures(false);
  EXPECT_EQ(without, figures(true));
  EXPECT_GE(without.size(), 2U);
  EXPECT_EQ(testing::readBytes(dir.file("without")), testing::readBytes(dir.file("with")));
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  for (const auto& [name, message, shown] : testing::kErrorBoxCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorBoxText(message), shown);
  }
}

TEST(ErrorMessage, AnyExceptionGetsTheBoxTextOfItsMessage) {
  const auto messageOf = [](auto error) { return errorMessage(std::make_exception_ptr(error)); };
  EXPECT_EQ(messageOf(RunError("Cannot open file \"x\". Denied")),
            "Cannot open file \"x\". Denied.");
  EXPECT_EQ(messageOf(RunError("Out of memory")), "Out of memory.");
  EXPECT_EQ(messageOf(std::system_error(std::make_error_code(std::errc::io_error), "source")),
            std::system_error(std::make_error_code(std::errc::io_error), "source").what() +
                std::string("."));
  EXPECT_EQ(messageOf(std::logic_error("done.")), "done.");
  EXPECT_EQ(messageOf(std::bad_alloc()), errorBoxText(std::bad_alloc().what()));
  // Anything that is not a standard exception.
  EXPECT_EQ(messageOf(42), "Unknown error.");
  EXPECT_EQ(messageOf(std::string("text")), "Unknown error.");
}

}  // namespace
}  // namespace drelvik
