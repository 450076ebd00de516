// The one run job every front end runs, and the form's choices every form shows.
#include "core/run/run_job.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/run/exit_status.hpp"
#include "core/run/form_choices.hpp"
#include "tests/support/read_gate.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;
using testing::TempDir;

// Two blocks with a hole between them; cut short, its last block is truncated.
Bytes twoBlocks(bool cut = false) {
  Bytes file = testing::flashFile({testing::block(0x1000, 64), testing::block(0x1100, 64, 2)});
  if (cut) file.resize(file.size() - 10);
  return file;
}

TEST(RunJob, EachEndOfARunAndWhatItKeeps) {
  struct Case {
    const char* name;
    Bytes input;  // empty: none
    std::optional<std::string> format;
    bool strict;
    bool cancel;
    int status;
    std::optional<std::string> error;
    bool refused;
    bool picture;  // the rule: only where the outputs were written
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"written",
       twoBlocks(),
       "raw",
       false,
       false,
       0,
       std::nullopt,
       false,
       true,
       {"fw.mbn", "out.bin"}},
      {"written, damaged",
       twoBlocks(true),
       std::nullopt,
       false,
       false,
       0,
       std::nullopt,
       false,
       true,
       {"fw.mbn", "out.bin"}},
      {"strict, damaged",
       twoBlocks(true),
       std::nullopt,
       true,
       false,
       3,
       std::nullopt,
       false,
       true,
       {"fw.mbn", "out.bin"}},
      {"strict, whole",
       twoBlocks(),
       std::nullopt,
       true,
       false,
       0,
       std::nullopt,
       false,
       true,
       {"fw.mbn", "out.bin"}},
      {"refused choice",
       twoBlocks(),
       "bin",
       false,
       false,
       2,
       "format: unknown format 'bin'; the formats are raw, elf, ihex, srec.",
       true,
       false,
       {"fw.mbn"}},
      {"invalid header",
       Bytes(1000, 0),
       std::nullopt,
       false,
       false,
       1,
       std::nullopt,
       false,
       false,
       {"fw.mbn"}},
      {"error", {}, std::nullopt, false, false, 1, "Cannot open file", false, false, {}},
      {"cancelled",
       twoBlocks(),
       std::nullopt,
       false,
       true,
       1,
       "Cancelled.",
       false,
       false,
       {"fw.mbn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool keep : {false, true}) {
      TempDir dir;
      if (!c.input.empty()) testing::writeBytes(dir.file("fw.mbn"), c.input);
      std::atomic<bool> cancel{c.cancel};
      RunJob job;
      job.request = {dir.file("fw.mbn"), dir.file("out.bin"), ProcessMode::Flash};
      job.choices.format = c.format;
      job.strict = c.strict;
      job.keepBlocks = keep;
      job.keepLog = keep;
      job.picture = !keep;
      job.cancel = &cancel;
      MemoryLog log;
      const RunResult result = runJob(job, log);
      EXPECT_EQ(result.exitStatus(), c.status);
      if (c.error) {
        ASSERT_TRUE(result.error());
        EXPECT_EQ(result.error()->rfind(*c.error, 0), 0U) << *result.error();
      } else {
        EXPECT_FALSE(result.error()) << *result.error();
      }
      EXPECT_EQ(result.refusal.has_value(), c.refused);
      EXPECT_EQ(result.choiceRefused, c.refused);
      EXPECT_EQ(result.cancelled, c.cancel);
      EXPECT_EQ(result.hasPicture(), c.picture);
      EXPECT_EQ(testing::fileNames(dir.path()), c.files);
      // What is kept follows from what was asked.
      EXPECT_EQ(result.summary.log.size(), keep ? log.lines.size() : 0U);
      EXPECT_EQ(result.report.keepPicture, !keep);
      if (c.picture) {
        EXPECT_EQ(result.report.blocks.size(), keep ? 2U : 0U);
        EXPECT_EQ(result.picture(kPictureWidth).width, kPictureWidth);
      }
      // The log is cleared and the window caught up before the job is taken.
      ASSERT_GE(log.calls.size(), 2U);
      EXPECT_EQ(log.calls[0], "clear");
      EXPECT_EQ(log.calls[1], "catchUp");
    }
  }
}

TEST(RunJob, TheJobIsTakenAfterTheCatchUpAndItsChoicesChecked) {
  TempDir dir;
  testing::writeBytes(dir.file("fw.mbn"), twoBlocks());
  MemoryLog log;
  // A choice that only ELF takes is refused after the catch-up, with nothing written.
  const RunResult result = runJob(
      [&] {
        EXPECT_EQ(log.calls, (std::vector<std::string>{"clear", "catchUp"}));
        RunJob job;
        job.request = {dir.file("fw.mbn"), dir.file("out.bin"), ProcessMode::Loader};
        job.choices.format = "elf";
        return job;
      },
      log);
  EXPECT_EQ(result.exitStatus(), exit_status::kUsage);
  EXPECT_EQ(*result.refusal,
            "format elf: a loader file's two parts are written as they are (raw only)");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(testing::fileNames(dir.path()), (std::vector<std::string>{"fw.mbn"}));
  // Two of its files that are one are refused as well, but not as a choice.
  RunJob same;
  same.request = {dir.file("fw.mbn"), dir.file("out.bin"), ProcessMode::Flash};
  same.picturePath = dir.file("fw.mbn");
  const RunResult one = runJob(same, log);
  EXPECT_EQ(one.exitStatus(), exit_status::kUsage);
  EXPECT_FALSE(one.choiceRefused);
  EXPECT_NE(one.refusal->find("are one file"), std::string::npos);
}

TEST(RunJob, PicturePathIsWrittenOnlyAfterAWrittenRun) {
  for (const bool valid : {true, false}) {
    TempDir dir;
    testing::writeBytes(dir.file("fw.mbn"), valid ? twoBlocks() : Bytes(1000, 0));
    RunJob job;
    job.request = {dir.file("fw.mbn"), dir.file("out.bin"), ProcessMode::Flash};
    job.picturePath = dir.file("p.svg");
    job.pictureWidth = 100000;  // kept within the picture's limits
    MemoryLog log;
    const RunResult result = runJob(job, log);
    if (!valid) {
      EXPECT_EQ(testing::fileNames(dir.path()), (std::vector<std::string>{"fw.mbn"}));
      continue;
    }
    EXPECT_EQ(testing::fileNames(dir.path()),
              (std::vector<std::string>{"fw.mbn", "out.bin", "p.svg"}));
    const Bytes svg = testing::readBytes(dir.file("p.svg"));
    const std::string text(svg.begin(), svg.end());
    EXPECT_NE(text.find("width=\"" + std::to_string(kMaxPictureWidth) + "\""), std::string::npos);
    ASSERT_EQ(result.report.outputs.size(), 2U);
    EXPECT_EQ(result.report.outputs[1].bytes, svg.size());
  }
}

TEST(RunJob, PictureWidthsAreKeptWithinTheLimits) {
  const std::pair<std::int64_t, int> cases[] = {
      {INT64_MIN, kMinPictureWidth},
      {kMinPictureWidth - 1, kMinPictureWidth},
      {kMinPictureWidth, kMinPictureWidth},
      {kMinPictureWidth + 1, kMinPictureWidth + 1},
      {kMaxPictureWidth - 1, kMaxPictureWidth - 1},
      {kMaxPictureWidth, kMaxPictureWidth},
      {kMaxPictureWidth + 1, kMaxPictureWidth},
      {INT64_MAX, kMaxPictureWidth},
  };
  for (const auto& [asked, width] : cases) EXPECT_EQ(pictureWidthWithin(asked), width) << asked;
}

TEST(RunJob, ProgressRisesToTheTotalAFewTimesASecond) {
  TempDir dir;
  // 16 MiB: four of the engine's progress steps, in reads that each take a while, so
  // that the run lasts longer than several progress intervals.
  const Bytes input = testing::blocksOf64KiB(256);
  testing::writeBytes(dir.file("fw.mbn"), input);
  struct Call {
    std::uint64_t done;
    std::uint64_t total;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Call> calls;
  RunJob job;
  job.request = {dir.file("fw.mbn"), dir.file("out.bin"), ProcessMode::Flash};
  job.progress = [&calls](std::uint64_t done, std::uint64_t total) {
    calls.push_back({done, total, std::chrono::steady_clock::now()});
  };
  const auto start = std::chrono::steady_clock::now();
  RunResult result;
  {
    const testing::SlowReads slow;
    MemoryLog log;
    result = runJob(job, log);
  }
  ASSERT_EQ(result.exitStatus(), 0);
  ASSERT_GE(calls.size(), 2U) << "a call during the run and the last one";
  EXPECT_EQ(calls.back().done, input.size());
  auto before = start;
  std::uint64_t shown = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].total, input.size());
    EXPECT_GT(calls[i].done, shown);
    if (i + 1 < calls.size()) {
      // The last call comes when the run is through; every other one after a pause.
      EXPECT_GE(calls[i].at - before, kProgressEvery);
      EXPECT_GE(calls[i].done - shown, input.size() / 100);
    }
    shown = calls[i].done;
    before = calls[i].at;
  }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// A FIFO's size is known only at its end: the bytes read rise with a total of 0, and
// there is no last call at a total.
TEST(RunJob, ProgressOfAFifoRisesWithoutATotal) {
  TempDir dir;
  const Bytes input = testing::blocksOf64KiB(256);
  const std::string fifo = dir.file("fw.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo, &input] {
    const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t at = 0; out >= 0 && at < input.size();) {
      const ssize_t written = ::write(out, input.data() + at, input.size() - at);
      if (written <= 0) break;
      at += static_cast<std::size_t>(written);
    }
    if (out >= 0) ::close(out);
  });
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  RunJob job;
  job.request = {fifo, dir.file("out.bin"), ProcessMode::Flash};
  job.progress = [&calls](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
  };
  RunResult result;
  {
    const testing::SlowReads slow;
    MemoryLog log;
    result = runJob(job, log);
  }
  writer.join();
  ASSERT_EQ(result.exitStatus(), 0) << result.error().value_or("");
  EXPECT_EQ(testing::readBytes(dir.file("out.bin")).size(), 256U * 65536U);
  ASSERT_GE(calls.size(), 1U);
  std::uint64_t shown = 0;
  for (const auto& [done, total] : calls) {
    EXPECT_EQ(total, 0U);
    EXPECT_GT(done, shown);
    shown = done;
  }
  EXPECT_LT(shown, input.size());
}
#endif

TEST(RunJob, ProgressGoesOnAfterAPauseAndOnePercentEach) {
  using Clock = ProgressThrottle::Clock;
  const Clock::time_point start{};
  const auto at = [&start](std::chrono::milliseconds after) { return start + after; };
  const std::chrono::milliseconds every = kProgressEvery;
  const std::chrono::milliseconds ms{1};
  struct Step {
    std::uint64_t done;
    Clock::time_point now;
    bool due;
  };
  // Of 10000 bytes: 1 % is 100. Each figure against the last one shown.
  const Step steps[] = {
      {100, at(every - ms), false},      // a moment too soon
      {99, at(every), false},            // too little
      {100, at(every), true},            // both, exactly
      {199, at(3 * every), false},       // one byte short of another 1 %
      {200, at(3 * every), true},        //
      {301, at(4 * every - ms), false},  // one moment too soon
      {301, at(4 * every), true},        //
      {402, at(5 * every + ms), true},   // both a little past
      {402, at(9 * every), false},       // the same figure again
      {401, at(9 * every), false},       // a lower one
      {10000, at(10 * every), true},     // the total
  };
  ProgressThrottle throttle(start);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.done);
    EXPECT_EQ(throttle.due(step.done, 10000, step.now), step.due);
  }
  EXPECT_FALSE(throttle.dueAtEnd(10000));  // shown already
  ProgressThrottle early(start);
  EXPECT_TRUE(early.dueAtEnd(10000));
  EXPECT_FALSE(early.dueAtEnd(10000));
  // A small file: every byte is 1 % or more; the pause still holds.
  ProgressThrottle small(start);
  EXPECT_FALSE(small.due(1, 50, at(every - ms)));
  EXPECT_TRUE(small.due(1, 50, at(every)));
  EXPECT_TRUE(small.due(2, 50, at(2 * every)));
}

TEST(RunJob, CancelLeavesNoTraceAndAnExistingOutputAsItWas) {
#ifdef __EMSCRIPTEN__
  // The cancel comes from another thread while the run is held; the browser's build of
  // the engine (one worker, no threads) cannot start one.
  GTEST_SKIP() << "the browser's build of the engine has no threads";
#endif
  // Seen at the engine's next progress step (8 MiB of flash, a loader's payload in two
  // pieces), while the image is written (2 MiB of flash: no step after the first), or
  // only just before the outputs are put in place (the third read is a loader's last).
  struct Case {
    const char* name;
    ProcessMode mode;
    Bytes input;
    bool duringLayout;  // the run stops before its layout is through
  };
  const Case cases[] = {
      {"flash, at a step", ProcessMode::Flash, testing::blocksOf64KiB(128), true},
      {"flash, while written", ProcessMode::Flash, testing::blocksOf64KiB(32), false},
      {"loader, at a step", ProcessMode::Loader, testing::loaderFile(1 << 20, 8 << 20), false},
      {"loader, before placing", ProcessMode::Loader, testing::loaderFile(16, 1 << 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessMode mode = c.mode;
    const Bytes& input = c.input;
    TempDir dir;
    testing::writeBytes(dir.file("fw.mbn"), input);
    const std::vector<std::string> outputs =
        mode == ProcessMode::Flash
            ? std::vector<std::string>{"out.bin"}
            : std::vector<std::string>{"out_PAYLOAD.bin", "out_PROLOGUE.bin"};
    const Bytes mine{'m', 'i', 'n', 'e'};
    for (const std::string& name : outputs) testing::writeBytes(dir.file(name), mine);
    std::atomic<bool> cancel{false};
    RunJob job;
    job.request = {dir.file("fw.mbn"), dir.file("out.bin"), mode};
    job.picturePath = dir.file("p.svg");
    job.cancel = &cancel;
    std::vector<std::uint64_t> progress;
    job.progress = [&progress](std::uint64_t done, std::uint64_t) { progress.push_back(done); };
    RunResult result;
    MemoryLog log;
    std::size_t gateReads = 0;
    {
      // The run is held at its third read of the input, past the header, its temporary
      // files made.
      testing::ReadGate gate(2);
      std::thread run([&] { result = runJob(job, log); });
      gate.waitForReads(3);
      cancel = true;
      gate.open();
      run.join();
      gateReads = gate.reads();
    }
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(*result.error(), "Cancelled.");
    const bool laidOut =
        std::find(log.lines.begin(), log.lines.end(), "Extraction complete.") != log.lines.end();
    EXPECT_EQ(laidOut, mode == ProcessMode::Flash && !c.duringLayout)
        << ::testing::PrintToString(log.lines) << " reads " << gateReads;
    EXPECT_EQ(result.exitStatus(), exit_status::kNoOutput);
    EXPECT_FALSE(result.hasPicture());
    // Never the last call, at the total: the input was not read through.
    for (const std::uint64_t done : progress) EXPECT_LT(done, input.size());
    std::vector<std::string> files = outputs;
    files.insert(files.begin(), "fw.mbn");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(testing::fileNames(dir.path()), files);
    for (const std::string& name : outputs) EXPECT_EQ(testing::readBytes(dir.file(name)), mine);
  }
}

TEST(FormChoices, TheListMachineAndOutputFollowLoaderAndTheFormat) {
  struct Step {
    const char* what;  // "loader", "flash", or a format index
    const char* output;
    ImageFormat shown;
    bool listEnabled;
    bool machineEnabled;
    std::optional<std::string> newOutput;
  };
  const auto elf = ImageFormat::Elf;
  const auto raw = ImageFormat::Raw;
  const auto hex = ImageFormat::IntelHex;
  const Step steps[] = {
      {"1", "fw.mbn.raw", elf, true, true, "fw.mbn.elf"},
      {"1", "fw.mbn.elf", elf, true, true, std::nullopt},  // the same again
      {"2", "mine.bin", hex, true, false, std::nullopt},   // a name of the user's own
      {"1", ".hex", elf, true, true, std::nullopt},        // the ending alone
      {"2", "a.elf", hex, true, false, "a.hex"},
      {"loader", "a.hex", raw, false, false, "a.raw"},
      {"3", "a.raw", raw, false, false, std::nullopt},  // the list takes no choice
      {"flash", "a.raw", hex, true, false, "a.hex"},    // the Flash choice comes back
      {"4", "a.hex", hex, true, false, std::nullopt},   // beyond the list
      {"-1", "a.hex", hex, true, false, std::nullopt},
      {"3", "a.hex", ImageFormat::SRecord, true, false, "a.srec"},
      {"0", "x.srec", raw, true, false, "x.raw"},
  };
  FormChoices choices;
  EXPECT_EQ(choices.outputForInput("C:\\fw.mbn"), "C:\\fw.mbn.raw");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.what) + " " + step.output);
    const std::string what = step.what;
    const FormView view = what == "loader"  ? choices.setLoader(true, step.output)
                          : what == "flash" ? choices.setLoader(false, step.output)
                                            : choices.chooseFormat(std::stoi(what), step.output);
    EXPECT_EQ(view.shown, step.shown);
    EXPECT_EQ(view.listEnabled, step.listEnabled);
    EXPECT_EQ(view.machineEnabled, step.machineEnabled);
    EXPECT_EQ(view.output, step.newOutput);
    EXPECT_EQ(choices.outputForInput("fw"), std::string("fw") + rowOf(step.shown).ending);
  }
  // What the run is handed: Machine's text only where ELF is shown, and not empty.
  FormChoices loader(true, elf);
  EXPECT_EQ(loader.runChoices("arm").format, "raw");
  EXPECT_EQ(loader.runChoices("arm").mode, ProcessMode::Loader);
  EXPECT_FALSE(loader.runChoices("arm").machine);
  FormChoices flash(false, elf);
  EXPECT_EQ(flash.runChoices("arm").machine, "arm");
  EXPECT_FALSE(flash.runChoices("").machine);
  EXPECT_EQ(flash.runChoices("").format, "elf");
}

}  // namespace
}  // namespace drelvik
