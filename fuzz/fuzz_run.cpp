// Fuzz target: one whole run in each mode on the fuzzer's bytes, its log and outputs
// checked against a plain model of the layout written from the file format alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/run/process.hpp"
#include "tests/support/memory_log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define DRELVIK_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRELVIK_FUZZ_ASAN 1
#endif
#endif

#ifdef DRELVIK_FUZZ_ASAN
// A smaller quarantine lets the run's 256 KiB buffers (the read buffer and the
// output's piece buffer) reuse mapped pages: with the default one every run
// page-faults on fresh memory, at half the speed.
extern "C" const char* __asan_default_options() {  // NOLINT: name fixed by the sanitizer
  return "quarantine_size_mb=16";
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 896;
constexpr std::uint64_t kMaxImage = 0x7FFFFFFF;
constexpr std::uint64_t kMaxBlock = 0x10000;
// The image is laid out in the output's temporary file, here in /dev/shm: a
// far-away block would fill up to 2 GiB of it with filler. Filling, writing and
// comparing images beyond this size would starve the fuzzer (and the memory behind
// /dev/shm), and they take the same paths as small ones, so runs that would build
// one are left out (the fault tests write a nearly 2 GiB image under an
// address-space limit).
constexpr std::uint64_t kLargestImage = std::uint64_t{128} << 10U;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "drelvik-fuzz: check failed: %s\n", what.c_str());
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

std::int32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const auto at = static_cast<std::size_t>(offset);
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[at]) |
                              static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
                              static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
                              static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
  return static_cast<std::int32_t>(value);
}

// A private folder in memory-backed storage where there is one; removed at exit.
class WorkDir {
 public:
  WorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp != nullptr ? tmp : "/tmp");
    std::string pattern = base + "/drelvik-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a work folder in " + base);
    path_ = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::string file(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

WorkDir& workDir() {
  static WorkDir dir;
  return dir;
}

void writeInput(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create the input file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) fail("cannot write the input file");
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
}

Bytes readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("an output file is missing: " + path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail("cannot size an output file");
  Bytes bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  for (ssize_t got;
       done < bytes.size() && (got = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;) {
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (done != bytes.size()) fail("short read of an output file");
  return bytes;
}

// Checks that the work folder holds the input and exactly `outputs` (no temporary
// file left behind), then removes the outputs.
void expectFilesAndClear(const std::vector<std::string>& outputs) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected = outputs;
  expected.emplace_back("in.mbn");
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  if (names != expected) {
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    fail("unexpected files in the work folder:" + listed);
  }
  for (const std::string& name : outputs) ::unlink((workDir().path() + "/" + name).c_str());
}

struct RunResult {
  std::vector<std::string> lines;
  bool outputsWritten = false;
  std::string error;  // the RunError's text, empty when none
};

RunResult run(drelvik::ProcessMode mode, const std::string& output,
              drelvik::RunReport* report = nullptr) {
  drelvik::testing::MemoryLog log;
  RunResult result;
  drelvik::RunOptions options;
  options.report = report;
  try {
    result.outputsWritten = drelvik::runProcess({workDir().file("in.mbn"), output, mode}, log,
                                                options) == drelvik::RunOutcome::OutputsWritten;
  } catch (const drelvik::RunError& error) {
    result.error = error.what();
  }
  result.lines = std::move(log.lines);
  return result;
}

bool headerIsValid(std::span<const std::uint8_t> input) {
  return input.size() >= kHeaderSize && input[0] == 0xBA && input[1] == 0xBE;
}

using Outputs = std::vector<std::string>;

Outputs checkInvalidHeaderRun(const RunResult& result) {
  check(result.error.empty() && !result.outputsWritten,
        "an invalid header must end the run quietly");
  check(result.lines == std::vector<std::string>{"Reading BABE header...", "Header is invalid!"},
        "log of an invalid header");
  return {};
}

// Where a block's bytes come from and where they go.
struct Placement {
  std::uint64_t imageOffset;
  std::uint64_t inputOffset;
  std::uint64_t count;
};

// What the report must say of one block.
struct ModelBlock {
  std::optional<std::uint32_t> address;
  std::optional<std::uint64_t> imageOffset;
  std::vector<drelvik::BlockEvent> events;
};

struct FlashModel {
  std::vector<std::string> lines;  // from "Extracting raw content..." on
  std::vector<Placement> placements;
  std::vector<ModelBlock> blocks;
  std::uint64_t imageSize = 0;
  std::vector<bool> data;  // which image bytes came from a block (small images only)
};

// The block stream as the format and its damage rules describe it, with no
// buffers of its own: only offsets into the input.
FlashModel modelFlash(std::span<const std::uint8_t> input) {
  FlashModel model;
  model.lines.emplace_back("Extracting raw content...");
  const std::int64_t count = le32(input, 744);
  const std::uint64_t entryWidth = input[12] == 0x20 ? 1 : 20;
  const std::uint64_t size = input.size();
  std::uint64_t position =
      kHeaderSize + (count > 0 ? static_cast<std::uint64_t>(count) * entryWidth : 0);

  // Which image bytes came from a block: only those make a later block an
  // overlap, not filler. Not kept for images too large to be checked.
  std::vector<bool>& data = model.data;
  std::int64_t place = 0;
  std::uint32_t previousAddress = 0;
  std::uint32_t previousSize = 0;
  for (std::int64_t number = 1; number <= count; ++number) {
    const std::string block = "Block #" + std::to_string(number);
    ModelBlock& record = model.blocks.emplace_back();
    const auto note = [&](drelvik::BlockEvent event, const char* text) {
      model.lines.push_back(block + text);
      record.events.push_back(event);
    };
    if (position > size || size - position < 8) {
      note(drelvik::BlockEvent::Truncated, " is truncated, stopping...");
      break;
    }
    const auto address = static_cast<std::uint32_t>(le32(input, position));
    record.address = address;
    const std::int32_t stated = le32(input, position + 4);
    position += 8;
    if (number > 1) {
      const auto gap = static_cast<std::int32_t>(address - previousAddress - previousSize);
      place += std::int64_t{previousSize} + gap;
    }
    const std::uint64_t left = size - position;
    std::uint64_t used = static_cast<std::uint64_t>(stated);
    if (stated < 0 || used > kMaxBlock) {
      note(drelvik::BlockEvent::Invalid, " is invalid, compensating...");
      used = std::min(left, kMaxBlock);
    }
    const std::uint64_t present = std::min(left, used);
    const bool truncated = present < used;
    if (truncated) note(drelvik::BlockEvent::Truncated, " is truncated, stopping...");
    if (place < 0 || static_cast<std::uint64_t>(place) + present > kMaxImage) {
      note(drelvik::BlockEvent::OutOfRange, " is out of range, skipping...");
    } else {
      const auto offset = static_cast<std::uint64_t>(place);
      const std::uint64_t end = offset + present;
      if (end <= kLargestImage) {
        if (data.size() < end) data.resize(end, false);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto last = data.begin() + static_cast<std::ptrdiff_t>(end);
        if (std::find(first, last, true) != last) {
          note(drelvik::BlockEvent::Overlaps, " overlaps earlier data, overwriting...");
        }
        std::fill(first, last, true);
      }
      model.placements.push_back({offset, position, present});
      record.imageOffset = offset;
      model.imageSize = std::max(model.imageSize, offset + present);
    }
    position += present;
    if (truncated) break;
    previousAddress = address;
    previousSize = static_cast<std::uint32_t>(used);
  }
  model.lines.emplace_back("Extraction complete.");
  model.lines.push_back("Extracted " + std::to_string(model.imageSize) + " bytes raw data.");
  return model;
}

Bytes expectedImage(std::span<const std::uint8_t> input, const FlashModel& model) {
  Bytes image(static_cast<std::size_t>(model.imageSize), 0xFF);
  for (const Placement& p : model.placements) {
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(p.inputOffset), p.count,
                image.begin() + static_cast<std::ptrdiff_t>(p.imageOffset));
  }
  return image;
}

// Image bytes that no placed block covers.
std::uint64_t modelFiller(const FlashModel& model) {
  std::vector<bool> covered(static_cast<std::size_t>(model.imageSize), false);
  for (const Placement& p : model.placements) {
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(p.imageOffset), p.count, true);
  }
  return static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), false));
}

// The image's runs of data in address order: byte k lies at origin + k (mod
// 2^32), so the runs past 0xFFFFFFFF come first, and a run is cut there.
std::vector<drelvik::DataRun> modelRuns(const FlashModel& model, std::uint32_t origin) {
  std::vector<drelvik::DataRun> low;
  std::vector<drelvik::DataRun> high;
  const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;
  std::vector<bool> data = model.data;
  data.resize(static_cast<std::size_t>(model.imageSize), false);
  for (std::uint64_t k = 0; k < data.size(); ++k) {
    if (!data[static_cast<std::size_t>(k)]) continue;
    auto& runs = k >= wrap ? low : high;
    if (!runs.empty() && runs.back().imageOffset + runs.back().length == k && k != wrap) {
      ++runs.back().length;
    } else {
      runs.push_back({static_cast<std::uint32_t>(origin + k), k, 1});
    }
  }
  low.insert(low.end(), high.begin(), high.end());
  return low;
}

void checkReport(const drelvik::RunReport& report, const FlashModel& model) {
  check(report.header.valid, "report: a valid header");
  check(report.image.has_value(), "report: image facts of a finished layout");
  check(report.image->length == model.imageSize, "report: image length");
  check(report.image->fillerBytes == modelFiller(model), "report: filler bytes");
  const std::optional<std::uint32_t> origin =
      model.blocks.empty() ? std::nullopt : model.blocks.front().address;
  const std::optional<std::uint32_t> reported =
      report.image->origin
          ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*report.image->origin))
          : std::nullopt;
  check(reported == origin, "report: image origin is the first block's address");
  const std::vector<drelvik::DataRun> runs = modelRuns(model, origin.value_or(0));
  check(std::equal(report.runs.begin(), report.runs.end(), runs.begin(), runs.end(),
                   [](const drelvik::DataRun& a, const drelvik::DataRun& b) {
                     return a.address == b.address && a.imageOffset == b.imageOffset &&
                            a.length == b.length;
                   }),
        "report: the image's runs of data, in address order");
  check(report.blocks.size() == model.blocks.size(), "report: one record per block reached");
  for (std::size_t i = 0; i < model.blocks.size(); ++i) {
    const drelvik::BlockRecord& block = report.blocks[i];
    const ModelBlock& expected = model.blocks[i];
    check(block.number == static_cast<std::int64_t>(i) + 1, "report: block numbers");
    check(block.imageOffset == expected.imageOffset, "report: a block's image offset");
    const auto events = block.events.list();
    check(std::equal(events.begin(), events.end(), expected.events.begin(), expected.events.end()),
          "report: a block's events in log order");
  }
  for (const Placement& p : model.placements) {
    const bool found =
        std::any_of(report.blocks.begin(), report.blocks.end(), [&p](const auto& block) {
          return block.imageOffset == p.imageOffset && block.fileOffset == p.inputOffset &&
                 block.size == p.count;
        });
    check(found, "report: a placed block's file offset and size");
  }
}

// Most inputs take the plain run; a share also checks the report, so both paths
// stay under the fuzzer.
bool wantsReport(std::span<const std::uint8_t> input) {
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : input) hash = (hash ^ byte) * 16777619U;
  return hash % 4 == 0;
}

// Each mode's check returns the names of the files its run must have left.
Outputs checkFlash(std::span<const std::uint8_t> input) {
  const bool valid = headerIsValid(input);
  const FlashModel model = valid ? modelFlash(input) : FlashModel{};
  if (model.imageSize > kLargestImage) return {};

  const std::string output = workDir().file("out.raw");
  drelvik::RunReport report;
  const bool withReport = wantsReport(input);
  const RunResult result = run(drelvik::ProcessMode::Flash, output, withReport ? &report : nullptr);
  if (!valid) return checkInvalidHeaderRun(result);

  // Eight lines of header report come first: they are the header tests' business.
  constexpr std::size_t kReportLines = 8;
  check(result.lines.size() > kReportLines &&
            result.lines[kReportLines] == "Extracting raw content...",
        "flash log must reach \"Extracting raw content...\" after the header report");
  const std::vector<std::string> tail(result.lines.begin() + kReportLines, result.lines.end());

  if (!result.error.empty())
    fail("a flash run of a small image ended with \"" + result.error + "\"");
  check(result.outputsWritten, "a valid flash header must lead to an output");
  if (tail != model.lines) {
    std::string text;
    for (const std::string& line : tail) text += "\n  " + line;
    text += "\nexpected:";
    for (const std::string& line : model.lines) text += "\n  " + line;
    fail("flash log differs from the model:" + text);
  }
  check(std::filesystem::file_size(output) == model.imageSize,
        "image length must equal the \"Extracted\" figure");
  check(readFile(output) == expectedImage(input, model),
        "image bytes differ from the model's layout");
  if (withReport) checkReport(report, model);
  return {"out.raw"};
}

Outputs checkLoader(std::span<const std::uint8_t> input) {
  const RunResult result = run(drelvik::ProcessMode::Loader, workDir().file("out.bin"));
  if (!headerIsValid(input)) return checkInvalidHeaderRun(result);

  check(result.error.empty(), "a loader run of a small file must not fail");
  constexpr std::size_t kSizeLine = 7;  // behind the seven header lines
  check(result.lines.size() > kSizeLine && result.lines[kSizeLine].starts_with("Parologue size: "),
        "loader log must report the prologue size after the header report");
  const std::int32_t prologue = le32(input, 552);
  const std::uint64_t behind = input.size() - kHeaderSize;
  if (prologue < 0 || static_cast<std::uint64_t>(prologue) > behind) {
    check(!result.outputsWritten && result.lines.size() == kSizeLine + 2 &&
              result.lines.back() == "Prologue size is invalid!",
          "a prologue that does not fit must end the run");
    return {};
  }
  check(result.outputsWritten && result.lines.size() == kSizeLine + 6 &&
            result.lines.back() == "Done!",
        "a fitting prologue must lead to both files");
  check(result.lines[kSizeLine + 3].starts_with(
            "Payload size: " + std::to_string(behind - static_cast<std::uint64_t>(prologue)) +
            " (0x"),
        "payload size line");
  const auto split = static_cast<std::ptrdiff_t>(kHeaderSize) + prologue;
  const Bytes expectedPrologue(input.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
                               input.begin() + split);
  const Bytes expectedPayload(input.begin() + split, input.end());
  check(readFile(workDir().file("out_PROLOGUE.bin")) == expectedPrologue, "prologue bytes");
  check(readFile(workDir().file("out_PAYLOAD.bin")) == expectedPayload, "payload bytes");
  return {"out_PROLOGUE.bin", "out_PAYLOAD.bin"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  writeInput(workDir().file("in.mbn"), input);
  // The two runs write different names, so one look at the folder serves both.
  Outputs outputs = checkFlash(input);
  const Outputs loaderOutputs = checkLoader(input);
  outputs.insert(outputs.end(), loaderOutputs.begin(), loaderOutputs.end());
  expectFilesAndClear(outputs);
  return 0;
}
