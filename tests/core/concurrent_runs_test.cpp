// Many runs at once in one process: threads started together on files whose images have
// holes larger than any buffer of a run, in every output format and the loader split,
// each run's ending, log, report and files held against the same run done alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/run/process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

namespace fs = std::filesystem;
using testing::Block;
using testing::Bytes;

constexpr std::size_t kPiece = OutputFile::kPieceSize;
constexpr std::size_t kThreads = 16;

struct Job {
  const char* name;
  ProcessMode mode;
  ImageFormat format;
};

const Job kJobs[] = {
    {"raw", ProcessMode::Flash, ImageFormat::Raw},
    {"elf", ProcessMode::Flash, ImageFormat::Elf},
    {"ihex", ProcessMode::Flash, ImageFormat::IntelHex},
    {"srec", ProcessMode::Flash, ImageFormat::SRecord},
    {"loader", ProcessMode::Loader, ImageFormat::Raw},
};
constexpr std::size_t kJobCount = std::size(kJobs);
// A first round of raw images, then a round per job.
constexpr std::size_t kRounds = 1 + kJobCount;

// Small blocks with holes between them: one byte short of a piece (gathered with
// the blocks), a piece and just over (written in pieces of filler), and several
// pieces.
std::vector<Block> holeBlocks() {
  const std::size_t holes[] = {kPiece - 1, kPiece, kPiece + 1, kPiece + 2,
                               (std::size_t{3} << 19U) + 5};
  std::vector<Block> blocks{testing::block(0x08000000, 100)};
  for (const std::size_t hole : holes) {
    const Block& last = blocks.back();
    const std::int64_t at = std::int64_t{last.address} +
                            static_cast<std::int64_t>(last.data.size()) +
                            static_cast<std::int64_t>(hole);
    const auto seed = static_cast<std::uint8_t>(blocks.size() + 1);
    blocks.push_back(testing::block(at, std::size_t{1000} + seed, seed));
  }
  return blocks;
}

template <typename T>
std::string shown(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

// A report as text, a line per record; the outputs by file name only, since every
// run writes into a folder of its own.
std::string described(const RunReport& report) {
  std::ostringstream text;
  const HeaderFacts& header = report.header;
  text << "header " << header.valid << ' ' << int{header.family} << ' ' << header.platform << ' '
       << int{header.cid} << ' ' << header.colour << ' ' << header.blockCount << ' '
       << header.entryWidth << ' ' << header.prologueSize << '\n';
  text << "block events " << report.blockEvents << '\n';
  for (const BlockRecord& block : report.blocks) {
    text << "block " << block.number << ' ' << shown(block.address) << ' '
         << shown(block.statedSize) << ' ' << block.size << ' ' << block.fileOffset << ' '
         << shown(block.imageOffset);
    for (const BlockEvent event : block.events.list()) text << ' ' << namesOf(event).key;
    text << '\n';
  }
  if (report.image) {
    text << "image " << shown(report.image->origin) << ' ' << report.image->length << ' '
         << report.image->fillerBytes << '\n';
  }
  for (const DataRun& run : report.runs)
    text << "run " << run.address << ' ' << run.imageOffset << ' ' << run.length << '\n';
  if (report.loader) {
    text << "loader " << report.loader->fileSize;
    for (const std::optional<LoaderPart>& part : {report.loader->prologue, report.loader->payload})
      text << ' ' << (part ? std::to_string(part->offset) + '+' + std::to_string(part->size) : "-");
    text << '\n';
  }
  for (const OutputRecord& output : report.outputs)
    text << "output " << fs::path(output.path).filename().string() << ' ' << output.bytes << '\n';
  return text.str();
}

// What a run left behind.
struct Ran {
  std::string ending;  // the outcome, or the text of the error that ended the run
  std::vector<std::string> log;
  std::string report;
  std::vector<std::pair<std::string, Bytes>> files;  // its folder's, by name
};

// Runs `job` on `input` into `folder`, and empties the folder again, so that the
// next run there creates its files as this one did.
Ran runInto(const Job& job, const std::string& input, const fs::path& folder) {
  testing::MemoryLog log;
  RunReport report;
  RunOptions options;
  options.report = &report;
  options.format = job.format;
  Ran ran;
  try {
    const RunOutcome outcome =
        runProcess({input, (folder / "out.bin").string(), job.mode}, log, options);
    ran.ending = outcome == RunOutcome::OutputsWritten ? "outputs written" : "no output";
  } catch (...) {
    ran.ending = errorMessage(std::current_exception());
  }
  ran.log = std::move(log.lines);
  ran.report = described(report);
  for (const std::string& name : testing::fileNames(folder)) {
    ran.files.emplace_back(name, testing::readBytes(folder / name));
    fs::remove(folder / name);
  }
  return ran;
}

void expectSame(const Ran& got, const Ran& alone) {
  EXPECT_EQ(got.ending, alone.ending);
  EXPECT_EQ(got.log, alone.log);
  EXPECT_EQ(got.report, alone.report);
  ASSERT_EQ(got.files.size(), alone.files.size());
  for (std::size_t i = 0; i < got.files.size(); ++i) {
    EXPECT_EQ(got.files[i].first, alone.files[i].first);
    EXPECT_EQ(testing::difference(got.files[i].second, alone.files[i].second), "")
        << got.files[i].first;
  }
}

// Every run writes from buffers of its own: started at the same moment, each writes
// what it writes alone. The first round's runs are the process's first, and all of
// them lay out a raw image with filler: a buffer shared and made on first use, as
// the filler's once was, is raced for only then. So the lone runs come after it,
// the raw one held against the image the blocks make. Then every thread runs every
// job in turn, which gives a race more chances.
TEST(ConcurrentRuns, RunsStartedTogetherWriteWhatEachWritesAlone) {
  testing::TempDir dir;
  const std::vector<Block> blocks = holeBlocks();
  testing::writeBytes(dir.file("holes.mbn"), testing::flashFile(blocks));
  testing::writeBytes(dir.file("loader.mbn"),
                      testing::loaderFile(static_cast<std::int32_t>(kPiece + 1), kPiece * 4 + 3));
  const auto inputOf = [&dir](const Job& job) {
    return dir.file(job.mode == ProcessMode::Loader ? "loader.mbn" : "holes.mbn");
  };
  // A folder per thread, and one for the lone runs.
  std::vector<fs::path> folders;
  for (std::size_t thread = 0; thread < kThreads; ++thread) {
    folders.push_back(dir.path() / ("thread" + std::to_string(thread)));
    fs::create_directory(folders.back());
  }
  const fs::path aloneFolder = dir.path() / "alone";
  fs::create_directory(aloneFolder);

  std::vector<Ran> alone;
  for (std::size_t round = 0; round < kRounds; ++round) {
    const auto jobIndex = [round](std::size_t thread) {
      return round == 0 ? 0 : (thread + round) % kJobCount;
    };
    std::vector<Ran> ran(kThreads);
    std::latch start(static_cast<std::ptrdiff_t>(kThreads));
    {
      std::vector<std::jthread> threads;
      for (std::size_t thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
          const Job& job = kJobs[jobIndex(thread)];
          start.arrive_and_wait();
          ran[thread] = runInto(job, inputOf(job), folders[thread]);
        });
      }
    }
    if (alone.empty()) {
      for (const Job& job : kJobs) {
        alone.push_back(runInto(job, inputOf(job), aloneFolder));
        ASSERT_EQ(alone.back().ending, "outputs written") << job.name;
      }
      ASSERT_EQ(alone[0].files.size(), 1U);
      ASSERT_EQ(testing::difference(alone[0].files[0].second, testing::expectedImage(blocks)), "");
      ASSERT_EQ(alone[kJobCount - 1].files.size(), 2U);
    }
    for (std::size_t thread = 0; thread < kThreads; ++thread) {
      const std::size_t job = jobIndex(thread);
      SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(thread) + ": " +
                   kJobs[job].name);
      expectSame(ran[thread], alone[job]);
    }
    if (HasFailure()) return;  // one round's failures say it all
  }
}

}  // namespace
}  // namespace drelvik
