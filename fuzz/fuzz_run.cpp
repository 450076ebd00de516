// Fuzz target: one whole run in each mode on the fuzzer's bytes, its log and outputs
// checked against a plain model of the layout written from the file format alone.
// The flash run writes the format two unread header bytes choose (fuzz_choices.hpp),
// and its output is read back by the target's own readers (output_readers.hpp).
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
#include <string_view>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/layout/elf_image.hpp"
#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/process.hpp"
#include "fuzz/fuzz_choices.hpp"
#include "fuzz/output_readers.hpp"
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
  std::string file(const std::string& name) const { return path_ + "/" + name; }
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
// file left behind), then removes them all.
void expectFilesAndClear(const std::string& inputName, const std::vector<std::string>& outputs) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected = outputs;
  expected.push_back(inputName);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  if (names != expected) {
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    fail("unexpected files in the work folder:" + listed);
  }
  for (const std::string& name : expected) ::unlink(workDir().file(name).c_str());
}

struct RunResult {
  std::vector<std::string> lines;
  bool outputsWritten = false;
  std::string error;  // the RunError's text, empty when none
};

RunResult run(drelvik::ProcessMode mode, const std::string& input, const std::string& output,
              drelvik::RunOptions options = {}) {
  drelvik::testing::MemoryLog log;
  RunResult result;
  try {
    result.outputsWritten = drelvik::runProcess({input, output, mode}, log, options) ==
                            drelvik::RunOutcome::OutputsWritten;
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

// The picture of a run that kept its report: every run of data inside exactly one mark of
// data, every damaged block in a mark (placed ones of their own up to a thousand), every mark
// inside the picture and at least a pixel wide, at a width the input chooses; the digest kept
// during the run the same as one made from the kept report.
void checkPicture(const drelvik::RunReport& report, std::span<const std::uint8_t> input) {
  using drelvik::MarkKind;
  const int width = drelvik::kMinPictureWidth + static_cast<int>(input.size() % 1700);
  const drelvik::Picture picture =
      drawPicture(report, drelvik::ProcessMode::Flash, drelvik::ImageFormat::Raw, width);
  const drelvik::PictureDigest& digest = report.picture;
  // An empty image still shows its damaged blocks; without one of them, nothing.
  if (!digest.hasImage() || (digest.length() == 0 && digest.damagedCount() == 0)) {
    check(picture.marks.empty(), "picture: no marks without an image or damage");
    return;
  }
  std::vector<const drelvik::PictureMark*> data;
  std::uint64_t damaged = 0;
  for (const drelvik::PictureMark& mark : picture.marks) {
    check(mark.width >= 1 && mark.height >= 1, "picture: a mark at least a pixel wide");
    check(mark.x >= 0 && mark.x + mark.width <= picture.width, "picture: marks inside");
    if (mark.kind == MarkKind::Data || mark.kind == MarkKind::MergedData) {
      check(data.empty() || data.back()->to <= mark.from, "picture: data in address order");
      data.push_back(&mark);
    }
    if (mark.kind == MarkKind::Damaged) ++damaged;
    if (mark.kind == MarkKind::MergedDamaged)
      damaged += std::stoull(mark.title.substr(mark.title.find(": ") + 2));
  }
  for (const drelvik::DataRun& run : report.runs) {
    const std::uint64_t from = digest.positionOf(run.imageOffset);
    const auto holders = std::count_if(data.begin(), data.end(), [&](const auto* mark) {
      return mark->from <= from && from + run.length <= mark->to;
    });
    check(holders == 1, "picture: every run of data in exactly one mark");
  }
  const auto hurt = std::count_if(report.blocks.begin(), report.blocks.end(),
                                  [](const auto& block) { return !block.events.list().empty(); });
  check(damaged == static_cast<std::uint64_t>(hurt), "picture: every damaged block in a mark");
  const drelvik::Picture kept =
      drawPicture(drelvik::PictureDigest::of(report), report, drelvik::ProcessMode::Flash,
                  drelvik::ImageFormat::Raw, width);
  check(pictureSvg(kept) == pictureSvg(picture), "picture: kept digest and report agree");
}

// Most inputs take the plain run; a share also checks the report, so both paths
// stay under the fuzzer.
bool wantsReport(std::span<const std::uint8_t> input) {
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : input) hash = (hash ^ byte) * 16777619U;
  return hash % 4 == 0;
}

// What the flash run writes, as the input's unread header bytes choose it.
struct FlashChoice {
  drelvik::ImageFormat format = drelvik::ImageFormat::Raw;
  drelvik::ElfTarget target;
  std::string inputName = "in.mbn";
};

FlashChoice chooseFlash(std::span<const std::uint8_t> input) {
  using drelvik::fuzz::kVariantByte;
  FlashChoice choice;
  if (input.size() <= kVariantByte) return choice;
  choice.format =
      static_cast<drelvik::ImageFormat>(drelvik::fuzz::formatChoice(input.data(), input.size()));
  const std::uint8_t variant = drelvik::fuzz::variantChoice(input.data(), input.size());
  if (choice.format == drelvik::ImageFormat::Elf) {
    // Mostly the named machines with their byte orders, now and then a number
    // beyond them in either order.
    constexpr std::size_t kNamed = std::size(drelvik::kElfMachines);
    if (variant < 0xE0) {
      choice.target = drelvik::kElfMachines[variant % kNamed].target;
    } else {
      choice.target.machine = static_cast<std::uint16_t>(0xFF00U | variant);
      choice.target.byteOrder =
          (variant & 1U) != 0 ? drelvik::ByteOrder::Big : drelvik::ByteOrder::Little;
    }
  } else if (choice.format == drelvik::ImageFormat::SRecord) {
    // 1 to 255 bytes (the longest name a file can have here) of characters of
    // one to four bytes in UTF-8, so that S0's cut meets each kind.
    static constexpr const char* kCharacters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC",
                                                  "\xF0\x9D\x84\x9E"};
    const std::size_t length = 1 + variant % 255U;
    choice.inputName.clear();
    for (unsigned i = 0; choice.inputName.size() < length; ++i) {
      const std::string_view next = kCharacters[(i * 7U + variant) % 4U];
      choice.inputName.append(next.substr(0, length - choice.inputName.size()));
    }
  }
  return choice;
}

// The text formats cost far more per byte than the raw image: they are checked on
// images up to this size, larger ones are written raw.
constexpr std::uint64_t kLargestTextImage = kLargestImage;
// The longest line either text format may have (loaders with 80-character
// buffers), and so the most of the input's name an S0 record carries.
constexpr std::size_t kLongestLine = 78;
constexpr std::size_t kS0NameBytes = (kLongestLine - 10) / 2;

// The input's name as S0 carries it: cut to kS0NameBytes, never inside a UTF-8
// character.
std::string s0Name(const std::string& name) {
  if (name.size() <= kS0NameBytes) return name;
  std::size_t cut = kS0NameBytes;
  const auto continues = [&name](std::size_t at) {
    return (static_cast<unsigned char>(name[at]) & 0xC0U) == 0x80U;
  };
  while (cut > kS0NameBytes - 3 && continues(cut)) --cut;
  return name.substr(0, cut);
}

std::optional<std::uint32_t> modelOrigin(const FlashModel& model) {
  return model.blocks.empty() ? std::nullopt : model.blocks.front().address;
}

bool sameBytes(std::span<const std::uint8_t> written, std::uint64_t at, const Bytes& image,
               std::uint64_t imageOffset, std::uint64_t count) {
  return at <= written.size() && count <= written.size() - at &&
         std::equal(written.begin() + static_cast<std::ptrdiff_t>(at),
                    written.begin() + static_cast<std::ptrdiff_t>(at + count),
                    image.begin() + static_cast<std::ptrdiff_t>(imageOffset));
}

// The data a text format carries, held against the model's runs in address order.
void checkPieces(const std::vector<drelvik::fuzz::Piece>& pieces,
                 const std::vector<drelvik::DataRun>& runs, const Bytes& image,
                 const char* format) {
  const std::string what = std::string(format) + ": ";
  if (pieces.size() != runs.size()) {
    fail(what + std::to_string(pieces.size()) + " stretches of data at their addresses, the " +
         "model has " + std::to_string(runs.size()) + " runs");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const drelvik::fuzz::Piece& piece = pieces[i];
    const drelvik::DataRun& run = runs[i];
    if (piece.address != run.address || piece.bytes.size() != run.length) {
      fail(what + "data at " + std::to_string(piece.address) + " (" +
           std::to_string(piece.bytes.size()) + " bytes), the model's run " + std::to_string(i) +
           " is at " + std::to_string(run.address) + " (" + std::to_string(run.length) + " bytes)");
    }
    if (!sameBytes(piece.bytes, 0, image, run.imageOffset, run.length))
      fail(what + "data bytes differ from the model's image");
  }
}

void checkElf(const Bytes& written, const Bytes& image, const std::vector<drelvik::DataRun>& runs,
              std::optional<std::uint32_t> origin, const FlashChoice& choice) {
  std::string error;
  const auto elf = drelvik::fuzz::readElf(written, error);
  if (!elf) fail("ELF: " + error);
  check(elf->bigEndian == (choice.target.byteOrder == drelvik::ByteOrder::Big),
        "ELF: EI_DATA is not the byte order asked for");
  check(elf->machine == choice.target.machine, "ELF: e_machine is not the machine asked for");
  check(elf->entry == origin.value_or(0), "ELF: the entry is not the first block's address");
  check(elf->segments.size() == runs.size(), "ELF: one segment per run of data");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const drelvik::fuzz::Segment& segment = elf->segments[i];
    check(segment.address == runs[i].address && segment.length == runs[i].length,
          "ELF: a segment's address or length differs from the model's run");
    check(sameBytes(written, segment.fileOffset, image, runs[i].imageOffset, runs[i].length),
          "ELF: a segment's bytes differ from the model's image");
  }
}

void checkIntelHex(const Bytes& written, const Bytes& image,
                   const std::vector<drelvik::DataRun>& runs, std::optional<std::uint32_t> origin) {
  std::string error;
  const auto hex = drelvik::fuzz::readIntelHex(
      {reinterpret_cast<const char*>(written.data()), written.size()}, kLongestLine, error);
  if (!hex) fail("Intel HEX: " + error);
  checkPieces(hex->pieces, runs, image, "Intel HEX");
  check(hex->start == origin, "Intel HEX: the start address is not the first block's address");
}

void checkSRecords(const Bytes& written, const Bytes& image,
                   const std::vector<drelvik::DataRun>& runs, std::optional<std::uint32_t> origin,
                   const FlashChoice& choice) {
  std::string error;
  const auto records = drelvik::fuzz::readSRecords(
      {reinterpret_cast<const char*>(written.data()), written.size()}, kLongestLine, error);
  if (!records) fail("S-records: " + error);
  checkPieces(records->pieces, runs, image, "S-records");
  check(records->start == origin.value_or(0), "S-records: S7 is not the first block's address");
  check(records->header == s0Name(choice.inputName),
        "S-records: S0 does not carry the input's name");
}

// Each mode's check returns the names of the files its run must have left.
Outputs checkFlash(std::span<const std::uint8_t> input, const FlashChoice& choice) {
  const bool valid = headerIsValid(input);
  const FlashModel model = valid ? modelFlash(input) : FlashModel{};
  if (model.imageSize > kLargestImage) return {};

  drelvik::ImageFormat format = choice.format;
  const bool records =
      format == drelvik::ImageFormat::IntelHex || format == drelvik::ImageFormat::SRecord;
  if (records && model.imageSize > kLargestTextImage) format = drelvik::ImageFormat::Raw;
  const std::string outputName = std::string("out") + drelvik::rowOf(format).ending;
  const std::string output = workDir().file(outputName);
  drelvik::RunReport report;
  report.keepPicture = true;
  drelvik::RunOptions options;
  options.report = wantsReport(input) ? &report : nullptr;
  options.format = format;
  options.elfMachine = choice.target.machine;
  options.elfByteOrder = choice.target.byteOrder;
  const RunResult result =
      run(drelvik::ProcessMode::Flash, workDir().file(choice.inputName), output, options);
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
  const Bytes image = expectedImage(input, model);
  const Bytes written = readFile(output);
  const std::optional<std::uint32_t> origin = modelOrigin(model);
  if (format == drelvik::ImageFormat::Raw) {
    check(written.size() == model.imageSize, "image length must equal the \"Extracted\" figure");
    check(written == image, "image bytes differ from the model's layout");
  } else {
    const std::vector<drelvik::DataRun> runs = modelRuns(model, origin.value_or(0));
    switch (format) {
      case drelvik::ImageFormat::Elf:
        checkElf(written, image, runs, origin, choice);
        break;
      case drelvik::ImageFormat::IntelHex:
        checkIntelHex(written, image, runs, origin);
        break;
      default:
        checkSRecords(written, image, runs, origin, choice);
        break;
    }
  }
  if (options.report != nullptr) {
    checkReport(report, model);
    checkPicture(report, input);
  }
  return {outputName};
}

Outputs checkLoader(std::span<const std::uint8_t> input, const std::string& inputName) {
  const RunResult result =
      run(drelvik::ProcessMode::Loader, workDir().file(inputName), workDir().file("out.bin"));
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
  const FlashChoice choice = chooseFlash(input);
  writeInput(workDir().file(choice.inputName), input);
  // The two runs write different names, so one look at the folder serves both.
  Outputs outputs = checkFlash(input, choice);
  const Outputs loaderOutputs = checkLoader(input, choice.inputName);
  outputs.insert(outputs.end(), loaderOutputs.begin(), loaderOutputs.end());
  expectFilesAndClear(choice.inputName, outputs);
  return 0;
}
