// drelvik-cli's ELF, Intel HEX and S-record outputs, read back by binutils (objcopy,
// readelf, each target's objdump), elfutils (eu-elflint), SRecord (srec_cmp, srec_cat)
// and by the readers in tests/support/image_readers.hpp, and held against the raw image
// and the runs the JSON report lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/layout/elf_image.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/image_readers.hpp"
#include "tests/support/sample_files.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using nlohmann::json;
using testing::Block;
using testing::Bytes;
using testing::difference;
using testing::Stretch;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32U;
const std::string kFormats[] = {"elf", "ihex", "srec"};

// The raw image's `count` bytes at `offset`, read from memory or from the file a
// run wrote (an image may be 2 GiB of filler).
using ImageBytes = std::function<Bytes(std::uint64_t offset, std::uint64_t count)>;

ImageBytes inMemory(const Bytes& image) {
  return [&image](std::uint64_t offset, std::uint64_t count) {
    if (offset + count > image.size()) return Bytes{};
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
  };
}

struct ReportedRun {
  std::uint32_t address = 0;
  std::uint64_t imageOffset = 0;
  std::uint64_t length = 0;
  bool operator==(const ReportedRun&) const = default;
};

void PrintTo(const ReportedRun& run, std::ostream* out) {
  char text[80];
  std::snprintf(text, sizeof text, "{0x%08X, image 0x%llX, %llu}", run.address,
                static_cast<unsigned long long>(run.imageOffset),
                static_cast<unsigned long long>(run.length));
  *out << text;
}

// The runs and the origin a JSON report states.
struct Layout {
  std::vector<ReportedRun> runs;
  std::optional<std::uint32_t> origin;
  std::uint64_t length = 0;
  std::uint64_t filler = 0;
};

Layout layoutOf(const json& report) {
  Layout layout;
  for (const json& run : report["runs"]) {
    layout.runs.push_back({run["address"].get<std::uint32_t>(),
                           run["imageOffset"].get<std::uint64_t>(),
                           run["length"].get<std::uint64_t>()});
  }
  const json& image = report["image"];
  if (!image["origin"].is_null())
    layout.origin = static_cast<std::uint32_t>(image["origin"].get<std::int64_t>());
  layout.length = image["length"].get<std::uint64_t>();
  layout.filler = image["fillerBytes"].get<std::uint64_t>();
  return layout;
}

// The runs of `image` found the plain way, for images whose data holds no 0xFF
// (patterned blocks): data is every byte that is not 0xFF, a run is cut where
// its addresses would pass 0xFFFFFFFF, and runs go in address order.
std::vector<ReportedRun> runsOfImage(const Bytes& image, std::uint32_t origin) {
  const std::uint64_t wrap = kAddressSpace - origin;  // the image offset of address 0
  std::vector<ReportedRun> runs;
  for (std::uint64_t k = 0; k < image.size();) {
    if (image[k] == 0xFF) {
      ++k;
      continue;
    }
    std::uint64_t end = k + 1;
    while (end < image.size() && image[end] != 0xFF && end != wrap) ++end;
    runs.push_back({static_cast<std::uint32_t>(origin + k), k, end - k});
    k = end;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const ReportedRun& a, const ReportedRun& b) {
    return a.address < b.address;
  });
  return runs;
}

// Whether the runs lie in the image in address order: no data wraps past
// 0xFFFFFFFF, so a dump from the lowest address is the image's data stretch.
bool inImageOrder(const std::vector<ReportedRun>& runs) {
  return std::is_sorted(runs.begin(), runs.end(), [](const ReportedRun& a, const ReportedRun& b) {
    return a.imageOffset < b.imageOffset;
  });
}

// The stretches read back from a file are the runs, each holding the image's
// bytes there, and nothing else.
void expectStretchesAreRuns(const std::vector<Stretch>& got, const std::vector<ReportedRun>& runs,
                            const ImageBytes& image) {
  ASSERT_EQ(got.size(), runs.size()) << "stretches read back against runs reported";
  int failures = 0;
  for (std::size_t i = 0; i < runs.size() && failures < 5; ++i) {
    const ReportedRun& run = runs[i];
    const std::string found = difference(got[i].bytes, image(run.imageOffset, run.length));
    if (got[i].address != run.address || !found.empty()) {
      ++failures;
      ADD_FAILURE() << "run " << i << " " << ::testing::PrintToString(run) << ": read back at 0x"
                    << std::hex << got[i].address << std::dec << ", " << got[i].bytes.size()
                    << " bytes; " << found;
    }
  }
}

std::string sectionName(std::uint32_t address) {
  char name[16];
  std::snprintf(name, sizeof name, ".sec_%08x", address);
  return name;
}

void expectElfHoldsRuns(const testing::ElfFile& elf, const Layout& layout,
                        const ImageBytes& image) {
  EXPECT_EQ(elf.problems.list(), std::vector<std::string>{});
  EXPECT_EQ(elf.entry, layout.origin.value_or(0));
  const std::vector<ReportedRun>& runs = layout.runs;
  ASSERT_EQ(elf.segments.size(), runs.size());
  ASSERT_EQ(elf.sections.size(), runs.size() + 2);
  int failures = 0;
  for (std::size_t i = 0; i < runs.size() && failures < 5; ++i) {
    const ReportedRun& run = runs[i];
    const testing::ElfSegment& s = elf.segments[i];
    const testing::ElfSection& section = elf.sections[i + 1];
    const bool segmentRight = s.type == 1 && s.vaddr == run.address && s.paddr == run.address &&
                              s.filesz == run.length && s.memsz == run.length && s.flags == 5 &&
                              s.align == 1;
    const bool sectionRight = section.name == sectionName(run.address) && section.type == 1 &&
                              section.flags == 6 && section.addr == run.address &&
                              section.offset == s.offset && section.size == run.length;
    if (!segmentRight || !sectionRight) {
      ++failures;
      ADD_FAILURE() << "run " << i << " " << ::testing::PrintToString(run) << ": segment at 0x"
                    << std::hex << s.vaddr << " offset 0x" << s.offset << " size 0x" << s.filesz
                    << ", section " << section.name << " at 0x" << section.addr << " offset 0x"
                    << section.offset << " size 0x" << section.size;
    }
  }
  EXPECT_EQ(elf.sections.back().name, ".shstrtab");
  expectStretchesAreRuns(elf.stretches, runs, image);
}

void expectIntelHexHoldsRuns(const testing::IntelHexFile& hex, const Layout& layout,
                             const ImageBytes& image) {
  EXPECT_EQ(hex.problems.list(), std::vector<std::string>{});
  EXPECT_EQ(hex.start, layout.origin);
  expectStretchesAreRuns(hex.stretches, layout.runs, image);
}

void expectSRecordsHoldRuns(const testing::SRecordFile& srec, const Layout& layout,
                            const ImageBytes& image, const std::string& inputName) {
  EXPECT_EQ(srec.problems.list(), std::vector<std::string>{});
  EXPECT_EQ(srec.header, inputName.substr(0, 34));  // ASCII names: their first 34 bytes
  EXPECT_EQ(srec.count, srec.dataRecords);
  EXPECT_EQ(srec.start, layout.origin.value_or(0));
  expectStretchesAreRuns(srec.stretches, layout.runs, image);
}

// Reads `file`, written as `format`, and holds it against the report's layout
// and the raw image.
void expectFileHoldsRuns(const std::string& format, const std::filesystem::path& file,
                         const Layout& layout, const ImageBytes& image,
                         const std::string& inputName) {
  SCOPED_TRACE(format);
  if (format == "elf") {
    expectElfHoldsRuns(testing::readElf(file), layout, image);
  } else if (format == "ihex") {
    expectIntelHexHoldsRuns(testing::readIntelHex(testing::slurp(file)), layout, image);
  } else {
    expectSRecordsHoldRuns(testing::readSRecords(testing::slurp(file)), layout, image, inputName);
  }
}

std::optional<std::string> toolPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= folders.size();) {
    const std::size_t to = std::min(folders.find(':', from), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return std::nullopt;
}

// A program to run and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<rlim_t> fileSizeLimit{};  // for a child that might write far too much
  std::chrono::seconds timeout{30};
};

class Formats : public ::testing::Test {
 protected:
  testing::ChildResult run(const std::vector<std::string>& args) {
    return testing::runChild(DRELVIK_CLI_PATH, args, dir.path());
  }
  static Command cli(std::vector<std::string> args) { return {DRELVIK_CLI_PATH, std::move(args)}; }
  // Runs the commands side by side, each in a folder of its own (where a child's
  // stdout and stderr are kept), and returns what each did, in order. Paths in
  // the arguments are to be absolute.
  std::vector<testing::ChildResult> runTogether(const std::vector<Command>& commands) {
    std::vector<testing::RunningChild> children;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      testing::ChildOptions options;
      options.folder = dir.path() / ("child-" + std::to_string(i));
      options.fileSizeLimit = commands[i].fileSizeLimit;
      options.timeout = commands[i].timeout;
      std::filesystem::create_directories(options.folder);
      children.push_back(testing::startChild(commands[i].program, commands[i].args, options));
    }
    std::vector<testing::ChildResult> results;
    for (testing::RunningChild& child : children) results.push_back(child.finish());
    return results;
  }
  std::string path(const std::string& name) const { return dir.file(name); }
  testing::TempDir dir;
};

// The tests that hold the files against the field's own tools.
class FormatsAndTools : public Formats {
 protected:
  void SetUp() override {
    for (const char* name : {"objcopy", "readelf", "srec_cmp", "srec_cat", "eu-elflint"}) {
      if (!toolPath(name)) {
        GTEST_SKIP() << name
                     << " is not installed (Debian packages binutils, srecord and elfutils; "
                        "scripts/install-deps.sh installs them)";
      }
    }
  }
  static Command tool(const std::string& name, std::vector<std::string> args) {
    return {*toolPath(name), std::move(args)};
  }

  // Holds fw.elf (little-endian), fw-big.elf, fw.ihex and fw.srec against the
  // tools: objcopy dumps each from its lowest address to its highest with the
  // holes filled, which is the image from its first run to the end of its last;
  // readelf finds nothing to warn about, and a LOAD segment and a PROGBITS
  // section at each run's address; eu-elflint finds nothing wrong; srec_cmp
  // finds the S-records and the Intel HEX the same; and srec_cat, as docs/formats.md
  // has it, gives the raw image back from either with the origin and length of
  // the report, whatever the image (0xFF before the first run or behind the
  // last, data past 0xFFFFFFFF).
  void expectToolsAgree(const Layout& layout, const Bytes& image) {
    // objcopy and srec_cmp take no file without data; objcopy would dump the
    // addresses from 0 to 0xFFFFFFFF of data that wraps. Whether it does is
    // read from the image, not from what is under test.
    const std::vector<ReportedRun> runs = runsOfImage(image, layout.origin.value_or(0));
    const bool dump = !runs.empty() && inImageOrder(runs);
    const Bytes want = dump ? inMemory(image)(runs.front().imageOffset,
                                              runs.back().imageOffset + runs.back().length -
                                                  runs.front().imageOffset)
                            : Bytes{};
    const char* const elfFiles[] = {"fw.elf", "fw-big.elf"};
    std::vector<Command> commands;
    for (const char* file : elfFiles) {
      commands.push_back(tool("readelf", {"-h", "-l", "-S", path(file)}));
      commands.push_back(tool("eu-elflint", {"--gnu-ld", path(file)}));
    }
    const std::pair<const char*, const char*> inputs[] = {{"elf32-little", "fw.elf"},
                                                          {"elf32-big", "fw-big.elf"},
                                                          {"ihex", "fw.ihex"},
                                                          {"srec", "fw.srec"}};
    if (dump) {
      for (const auto& [bfd, file] : inputs) {
        // A dump of stray addresses ends at once, not at gigabytes.
        commands.push_back({*toolPath("objcopy"),
                            {"-I", bfd, "-O", "binary", "--gap-fill", "0xff", path(file),
                             path(std::string(file) + ".bin")},
                            want.size() + 4096});
      }
    }
    // docs/formats.md's way back to the raw image, for every image with an origin.
    const std::pair<const char*, const char*> texts[] = {{"fw.srec", nullptr},
                                                         {"fw.ihex", "-intel"}};
    // (srec_cat takes no Intel HEX without data.)
    const std::size_t recipes = !layout.origin || layout.length == 0 ? 0 : runs.empty() ? 1 : 2;
    for (std::size_t i = 0; i < recipes; ++i) {
      const auto& [file, kind] = texts[i];
      std::vector<std::string> args{path(file)};
      if (kind != nullptr) args.emplace_back(kind);
      args.insert(args.end(), {"-offset", "-" + std::to_string(*layout.origin), "-fill", "0xFF",
                               "0", std::to_string(layout.length), "-o",
                               path(std::string(file) + ".raw"), "-binary"});
      commands.push_back({*toolPath("srec_cat"), args, layout.length + 4096});
    }
    if (!runs.empty())
      commands.push_back(tool("srec_cmp", {path("fw.srec"), path("fw.ihex"), "-intel"}));
    const std::vector<testing::ChildResult> results = runTogether(commands);

    std::size_t next = 0;
    for (const char* file : elfFiles) {
      SCOPED_TRACE(file);
      expectReadelfListsRuns(results[next++], layout);
      const testing::ChildResult& linted = results[next++];
      EXPECT_EQ(linted.exitCode, 0) << "eu-elflint: " << linted.out << linted.err;
      EXPECT_EQ(linted.out, "No errors\n") << linted.err;
    }
    if (dump) {
      for (const auto& [bfd, file] : inputs) {
        SCOPED_TRACE(std::string("objcopy ") + file);
        const testing::ChildResult& dumped = results[next++];
        EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
        EXPECT_EQ(dumped.err, "");
        EXPECT_EQ(difference(testing::readBytes(path(std::string(file) + ".bin")), want), "");
      }
    }
    for (std::size_t i = 0; i < recipes; ++i) {
      const char* const file = texts[i].first;
      SCOPED_TRACE(std::string("srec_cat ") + file);
      const testing::ChildResult& back = results[next++];
      EXPECT_EQ(back.exitCode, 0) << back.err;
      EXPECT_EQ(difference(testing::readBytes(path(std::string(file) + ".raw")), image), "");
    }
    if (!runs.empty()) {
      const testing::ChildResult& compared = results[next++];
      EXPECT_EQ(compared.exitCode, 0) << "srec_cmp: " << compared.out << compared.err;
    }
  }

  static void expectReadelfListsRuns(const testing::ChildResult& listed, const Layout& layout) {
    SCOPED_TRACE("readelf");
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.err, "");
    std::string lower = listed.out;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(lower.find("warning"), std::string::npos) << listed.out.substr(0, 4000);
    std::vector<std::uint32_t> loads, progbits, addresses;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      const std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (w.size() > 2 && w[0] == "LOAD")
        loads.push_back(static_cast<std::uint32_t>(std::stoul(w[2], nullptr, 16)));
      const auto type = std::find(w.begin(), w.end(), "PROGBITS");
      if (type != w.end() && type + 1 != w.end())
        progbits.push_back(static_cast<std::uint32_t>(std::stoul(type[1], nullptr, 16)));
    }
    for (const ReportedRun& run : layout.runs) addresses.push_back(run.address);
    EXPECT_TRUE(loads == addresses)
        << loads.size() << " LOAD segments for " << addresses.size() << " runs";
    EXPECT_TRUE(progbits == addresses)
        << progbits.size() << " PROGBITS sections for " << addresses.size() << " runs";
  }
};

struct LayoutCase {
  const char* name;
  std::vector<Block> blocks;
  std::size_t runs;
  std::vector<std::uint8_t> families{0x20, 0x21};  // entry width 1 and 20
};

std::vector<LayoutCase> layoutCases() {
  using testing::block;
  // 10,000 blocks of 32 bytes with 8-byte gaps, over seven 64 KiB pages: as many runs.
  std::vector<Block> many;
  for (std::int64_t i = 0; i < 10000; ++i)
    many.push_back(block(0x10000000 + i * 40, 32, static_cast<std::uint8_t>(i)));
  // 33 full blocks back to back from 8 bytes below a 64 KiB boundary: one run of
  // over 2 MiB, wider than the writers' read-back window, in more than 65535 S3 records.
  std::vector<Block> wide;
  for (std::int64_t i = 0; i < 33; ++i)
    wide.push_back(block(0x0800FFF8 + i * 0x10000, 0x10000, static_cast<std::uint8_t>(i)));
  // A block, a hole, a run of five full blocks (more than a written piece), then
  // a block back in the hole: the image so far is moved out, and back, the run
  // 8 bytes further on.
  std::vector<Block> back{block(0x1F0000, 16, 7)};
  for (std::int64_t i = 0; i < 5; ++i)
    back.push_back(block(0x200000 + i * 0x10000, 0x10000, static_cast<std::uint8_t>(i + 1)));
  back.push_back(block(0x1F0014, 8, 9));
  Block negative = block(0x4000, 0x10000, 3);  // taken as 65536 bytes
  negative.statedSize = -1;
  Block oversized = block(0x30000, 300, 4);  // the last block: taken as the 300 bytes left
  oversized.statedSize = 0x20000;
  return {
      {"in order, with gaps", {block(0x1000, 16), block(0x1020, 16, 2), block(0x2000, 100, 3)}, 3},
      {"back to back", {block(0x8000, 32), block(0x8020, 48, 2), block(0x8050, 16, 3)}, 1},
      {"overlapping, and into a hole",
       {block(0x1000, 64), block(0x1010, 16, 8), block(0x1060, 16, 2), block(0x1054, 4, 3)},
       3},
      // A block back at the last run's first byte, and 1 and 2 bytes before it, in
      // its hole; one back at the hole's first byte, which fills it.
      {"back on the last run's first byte",
       {block(0x1000, 16), block(0x1020, 16, 2), block(0x1020, 4, 3)},
       2},
      {"back 1 byte before the last run",
       {block(0x1000, 16), block(0x1020, 16, 2), block(0x101F, 4, 3)},
       2},
      {"back 2 bytes before the last run",
       {block(0x1000, 16), block(0x1020, 16, 2), block(0x101E, 4, 3)},
       2},
      {"back at a hole's first byte, filling it",
       {block(0x1000, 16), block(0x1020, 16, 2), block(0x1010, 16, 3)},
       1},
      {"back into a hole before more than a written piece", back, 3, {0x21}},
      {"going backwards, into a hole and before the origin",
       {block(0x3000, 16), block(0x3100, 16, 2), block(0x3040, 16, 3), block(0x1000, 16, 4)},
       3},
      {"compensated, negative size", {negative, block(0x14100, 16, 5)}, 2},
      {"compensated, size past 65536", {block(0x2FF00, 16), oversized}, 2},
      // The wrap's edge: runs split where the addresses pass 0xFFFFFFFF, by 0, 1
      // or 2 bytes, by a block or by many.
      {"a block up to 0xFFFFFFFF", {block(0xFFFFFFE0, 32)}, 1},
      {"a block 1 byte past 0xFFFFFFFF", {block(0xFFFFFFE0, 33)}, 2},
      {"a block 2 bytes past 0xFFFFFFFF", {block(0xFFFFFFE0, 34)}, 2},
      {"a block past 0xFFFFFFFF", {block(0xFFFFFFF0, 32)}, 2},
      {"blocks up to 0xFFFFFFFF and one behind, at 0",
       {block(0xFFFFFFC0, 32), block(0xFFFFFFE0, 32, 2), block(0, 16, 3)},
       2},
      {"a block up to 0xFFFFFFFF and many behind",
       {block(0xFFFFFF00, 0x100), block(0, 0x40, 2), block(0x40, 0x40, 3), block(0x80, 0x40, 4)},
       2},
      {"blocks 1 byte past 0xFFFFFFFF and behind",
       {block(0xFFFFFFF0, 17), block(1, 15, 2), block(0x10, 16, 3)},
       2},
      {"a gap across 0xFFFFFFFF", {block(0xFFFFFF00, 16), block(0x10, 16, 2)}, 2},
      {"a gap up to 0xFFFFFFFF, a block at 0", {block(0xFFFFFF00, 16), block(0, 16, 2)}, 2},
      {"one block", {block(0x20000000, 100)}, 1},
      {"no blocks", {}, 0},
      {"blocks of size 0 only", {block(0x100, 0), block(0x200, 0)}, 0},
      {"blocks of size 0 around data", {block(0x100, 0), block(0x180, 4), block(0x200, 0)}, 1},
      // The large ones once each: the family changes only the table they skip.
      {"one run over 2 MiB", wide, 1, {0x20}},
      {"10,000 blocks", many, 10000, {0x21}},
  };
}

TEST_F(FormatsAndTools, EveryFormatHoldsTheRawImagesRuns) {
  for (const LayoutCase& c : layoutCases()) {
    for (const std::uint8_t family : c.families) {
      SCOPED_TRACE(std::string(c.name) + ", family " + std::to_string(family));
      testing::writeBytes(path("fw.mbn"), testing::flashFile(c.blocks, family));
      std::vector<Command> commands{cli({"--json", path("fw.mbn"), path("fw.raw")})};
      for (const std::string format : {"ihex", "srec"})
        commands.push_back(cli({"--format", format, path("fw.mbn"), path("fw." + format)}));
      commands.push_back(
          cli({"--format", "elf", "--machine", "arm", path("fw.mbn"), path("fw.elf")}));
      commands.push_back(
          cli({"--format", "elf", "--machine", "armeb", path("fw.mbn"), path("fw-big.elf")}));
      const std::vector<testing::ChildResult> results = runTogether(commands);
      for (const testing::ChildResult& result : results)
        ASSERT_EQ(result.exitCode, 0) << result.err;

      const Layout layout = layoutOf(json::parse(results[0].out));
      const Bytes image = testing::readBytes(path("fw.raw"));
      EXPECT_EQ(layout.runs, runsOfImage(image, layout.origin.value_or(0)));
      EXPECT_EQ(layout.runs.size(), c.runs);
      if (!c.blocks.empty()) {
        EXPECT_EQ(layout.origin, static_cast<std::uint32_t>(c.blocks[0].address));
      }
      for (const std::string& format : kFormats)
        expectFileHoldsRuns(format, path("fw." + format), layout, inMemory(image), "fw.mbn");
      expectFileHoldsRuns("elf", path("fw-big.elf"), layout, inMemory(image), "fw.mbn");
      EXPECT_TRUE(testing::readElf(path("fw-big.elf")).bigEndian);
      EXPECT_FALSE(testing::readElf(path("fw.elf")).bigEndian);
      expectToolsAgree(layout, image);
    }
  }
}

TEST_F(FormatsAndTools, ImagesWithoutDataGiveTheEmptyForms) {
  const std::pair<std::vector<Block>, std::optional<std::uint32_t>> cases[] = {
      {{}, std::nullopt},
      {{testing::block(0x100, 0), testing::block(0x200, 0)}, 0x100},
  };
  for (const auto& [blocks, origin] : cases) {
    SCOPED_TRACE(blocks.size());
    testing::writeBytes(path("fw.mbn"), testing::flashFile(blocks));
    for (const std::string format : {"ihex", "srec"}) {
      ASSERT_EQ(run({"--format", format, "fw.mbn", "fw." + format}).exitCode, 0);
    }
    // An executable without data still has its program header table: one
    // unused entry, which readelf lists and eu-elflint takes, in either byte order.
    for (const char* machine : {"ppcle", "ppc"}) {
      SCOPED_TRACE(machine);
      ASSERT_EQ(run({"--format", "elf", "--machine", machine, "fw.mbn", "fw.elf"}).exitCode, 0);
      const testing::ElfFile elf = testing::readElf(path("fw.elf"));
      EXPECT_EQ(elf.problems.list(), std::vector<std::string>{});
      EXPECT_EQ(elf.bigEndian, std::string(machine) == "ppc");
      EXPECT_EQ(elf.segments.size(), 0U);
      ASSERT_EQ(elf.sections.size(), 2U);
      EXPECT_EQ(elf.sections[1].name, ".shstrtab");
      EXPECT_EQ(elf.entry, origin.value_or(0));
      const auto listed = runTogether({tool("readelf", {"-h", "-l", "-S", path("fw.elf")}),
                                       tool("eu-elflint", {"--gnu-ld", path("fw.elf")})});
      expectReadelfListsRuns(listed[0], {});
      EXPECT_NE(listed[0].out.find("Number of program headers:         1\n"), std::string::npos)
          << listed[0].out;
      EXPECT_NE(listed[0].out.find("\n  NULL           0x000000 0x00000000 0x00000000"),
                std::string::npos)
          << listed[0].out;
      EXPECT_EQ(listed[1].exitCode, 0) << listed[1].out << listed[1].err;
      EXPECT_EQ(listed[1].out, "No errors\n");
    }

    EXPECT_EQ(testing::slurp(path("fw.ihex")),
              origin ? ":0400000500000100F6\n:00000001FF\n" : ":00000001FF\n");
    EXPECT_EQ(testing::slurp(path("fw.srec")),
              origin ? "S009000066772E6D626EAE\nS5030000FC\nS70500000100F9\n"
                     : "S009000066772E6D626EAE\nS5030000FC\nS70500000000FA\n");
  }
}

// 16 bytes at 0 and 16 at 0x7FFFFF00, an image of almost 2 GiB: the ELF file holds
// the header, the 32 bytes and the tables (of 2 segments and 4 sections), written
// at once, and the tools read it as any other.
TEST_F(FormatsAndTools, ElfOfASparseImageHoldsItsDataAndTablesOnly) {
  const std::vector<Block> blocks{testing::block(0, 16), testing::block(0x7FFFFF00, 16, 2)};
  testing::writeBytes(path("fw.mbn"), testing::flashFile(blocks));
  Command write = cli({"--format", "elf", "--machine", "arm", path("fw.mbn"), path("fw.elf")});
  write.fileSizeLimit = 4096;
  write.timeout = std::chrono::seconds(10);
  const auto written = runTogether({write});
  ASSERT_EQ(written[0].exitCode, 0) << written[0].err;
  // Header, data, program headers; the names (11 + 2 x 14), 1 byte to a multiple
  // of 4, the section headers.
  EXPECT_EQ(std::filesystem::file_size(path("fw.elf")), 52U + 32 + 2 * 32 + 39 + 1 + 4 * 40);
  const testing::ElfFile elf = testing::readElf(path("fw.elf"));
  EXPECT_EQ(elf.problems.list(), std::vector<std::string>{});
  ASSERT_EQ(elf.stretches.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(elf.stretches[i].address, static_cast<std::uint32_t>(blocks[i].address));
    EXPECT_EQ(difference(elf.stretches[i].bytes, blocks[i].data), "");
  }
  const auto checked = runTogether({tool("readelf", {"-h", "-l", "-S", path("fw.elf")}),
                                    tool("eu-elflint", {"--gnu-ld", path("fw.elf")})});
  expectReadelfListsRuns(checked[0], {{{0, 0, 16}, {0x7FFFFF00, 0x7FFFFF00, 16}}, 0});
  EXPECT_EQ(checked[1].out, "No errors\n") << checked[1].err;
}

// Past 0xFFFF program headers and 0xFF00 sections the counts stand in section 0.
TEST_F(FormatsAndTools, ElfOfManyRunsUsesTheExtendedNumbering) {
  std::vector<Block> blocks;
  for (std::int64_t i = 0; i < 70000; ++i) blocks.push_back(testing::block(0x100000 + i * 2, 1));
  testing::writeBytes(path("fw.mbn"), testing::flashFile(blocks));
  const auto results =
      runTogether({cli({path("fw.mbn"), path("fw.raw")}),
                   cli({"--format", "elf", "--machine", "arm", path("fw.mbn"), path("fw.elf")})});
  ASSERT_EQ(results[0].exitCode, 0);
  ASSERT_EQ(results[1].exitCode, 0);
  // The image's data holds no 0xFF: its runs are plain to see.
  const Bytes image = testing::readBytes(path("fw.raw"));
  const Layout layout{runsOfImage(image, 0x100000), 0x100000};
  ASSERT_EQ(layout.runs.size(), 70000U);
  const Bytes header = testing::FilePieces(path("fw.elf")).at(0, 52);
  EXPECT_EQ(header[44] | header[45] << 8, 0xFFFF);  // e_phnum: PN_XNUM
  EXPECT_EQ(header[48] | header[49] << 8, 0);       // e_shnum: in section 0
  EXPECT_EQ(header[50] | header[51] << 8, 0xFFFF);  // e_shstrndx: SHN_XINDEX
  expectElfHoldsRuns(testing::readElf(path("fw.elf")), layout, inMemory(image));
  // readelf -h takes the counts from section 0. (Its -S warns about section 0's
  // sh_info, which holds the program header count as ELF has it; and its -l on
  // 70,000 segments takes too long for this suite.) eu-elflint takes the file,
  // in its time: a minute or more over 70,000 sections on a busy machine.
  Command lint = tool("eu-elflint", {"--gnu-ld", path("fw.elf")});
  lint.timeout = std::chrono::seconds(240);
  const auto checked = runTogether({tool("readelf", {"-h", path("fw.elf")}), lint});
  EXPECT_EQ(checked[1].out, "No errors\n") << checked[1].err;
  const auto& listed = checked[0];
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("Number of program headers:         65535 (70000)"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("Number of section headers:         0 (70002)"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("Section header string table index: 65535 (70001)"), std::string::npos)
      << listed.out;
}

// Every machine name against the tools of its target. Where binutils knows the
// machine (binutils-multiarch, or the target's own cross binutils), objdump names
// an architecture for the file and disassembles a known instruction, stored in the
// name's byte order, to itself at its address; eu-elflint takes every file, and for
// the numbers it does not know names only the machine.
struct MachineCase {
  const char* name;
  std::uint16_t number;
  bool big;
  const char* objdump;      // the target's; none where binutils does not know the machine
  const char* instruction;  // its bytes as stored, in upper-case hex
  const char* disassembly;  // as objdump shows them
  bool elflintKnows;
};

const MachineCase kMachineCases[] = {
    {"none", 0, false, nullptr, "00", "", false},
    {"sparc", 2, true, "objdump", "81C3E008", "retl", true},
    {"i386", 3, false, "objdump", "C3", "ret", true},
    {"m68k", 4, true, "objdump", "4E75", "rts", true},
    {"mips", 8, true, "objdump", "03E00008", "jr ra", true},
    {"mipsel", 8, false, "objdump", "0800E003", "jr ra", true},
    {"ppc", 20, true, "objdump", "4E800020", "blr", true},
    {"ppcle", 20, false, "objdump", "2000804E", "blr", true},
    {"s390", 22, true, "objdump", "07FE", "br %r14", true},
    {"arm", 40, false, "objdump", "1EFF2FE1", "bx lr", true},
    {"armeb", 40, true, "objdump", "E12FFF1E", "bx lr", true},
    {"sh", 42, true, "objdump", "000B", "rts", true},
    {"shl", 42, false, "objdump", "0B00", "rts", true},
    {"tricore", 44, false, nullptr, "0090", "", true},
    {"h8300", 46, true, nullptr, "5470", "", true},
    {"avr", 83, false, "avr-objdump", "0895", "ret", true},
    {"v850", 87, false, nullptr, "6D00", "", true},
    {"m32r", 88, true, "objdump", "1FCE7000", "jmp lr -> nop", true},
    {"m32rle", 88, false, "objdump", "0070CE1F", "jmp lr -> nop", true},
    {"arc", 93, false, nullptr, "E07E", "", true},
    {"arceb", 93, true, nullptr, "7EE0", "", true},
    {"xtensa", 94, false, "xtensa-lx106-elf-objdump", "800000", "ret", true},
    {"msp430", 105, false, nullptr, "3041", "", false},
    {"nios2", 113, false, nullptr, "3A2800F8", "", false},
    {"microblaze", 189, true, nullptr, "B60F0008", "", false},
    {"microblazeel", 189, false, nullptr, "08000FB6", "", false},
    {"arcv2", 195, false, nullptr, "E07E", "", false},
    {"riscv", 243, false, "objdump", "67800000", "ret", true},
};

// Tabs and runs of blanks as one blank, none at either end.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST_F(Formats, EveryMachineNameAsItsTargetsToolsReadIt) {
  for (const ElfMachine& machine : kElfMachines) {
    const auto row = std::find_if(
        std::begin(kMachineCases), std::end(kMachineCases),
        [&machine](const MachineCase& c) { return std::string(c.name) == machine.name; });
    EXPECT_NE(row, std::end(kMachineCases)) << machine.name << " has no case here";
  }
  for (const char* name : {"objdump", "avr-objdump", "xtensa-lx106-elf-objdump", "eu-elflint"}) {
    if (!toolPath(name)) {
      GTEST_SKIP() << name
                   << " is not installed (Debian packages binutils-multiarch, binutils-avr, "
                      "binutils-xtensa-lx106 and elfutils; scripts/install-deps.sh installs them)";
    }
  }
  // Plain binutils know the build machine only: the others need binutils-multiarch.
  const auto targets = runTogether({{*toolPath("objdump"), {"--help"}}})[0];
  if (targets.out.find("elf32-tradbigmips") == std::string::npos)
    GTEST_SKIP() << "objdump is not binutils-multiarch's (Debian package binutils-multiarch)";

  constexpr std::uint32_t kAddress = 0x2468;
  std::vector<Command> writes;
  for (const MachineCase& c : kMachineCases) {
    const std::string name = c.name;
    const std::optional<Bytes> instruction = testing::readers::hexBytes(c.instruction);
    ASSERT_TRUE(instruction.has_value()) << name;
    testing::writeBytes(path(name + ".mbn"), testing::flashFile({{kAddress, *instruction}}));
    writes.push_back(cli({"--json", "--format", "elf", "--machine", name, path(name + ".mbn"),
                          path(name + ".elf")}));
  }
  const std::vector<testing::ChildResult> written = runTogether(writes);
  std::vector<Command> reads;
  for (const MachineCase& c : kMachineCases) {
    const std::string elf = path(std::string(c.name) + ".elf");
    reads.push_back({*toolPath("eu-elflint"), {"--gnu-ld", elf}});
    if (c.objdump != nullptr) reads.push_back({*toolPath(c.objdump), {"-f", "-d", elf}});
  }
  const std::vector<testing::ChildResult> read = runTogether(reads);

  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(kMachineCases); ++i) {
    const MachineCase& c = kMachineCases[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(written[i].exitCode, 0) << written[i].err;
    EXPECT_EQ(json::parse(written[i].out)["byteOrder"], c.big ? "big" : "little");
    const testing::ElfFile elf = testing::readElf(path(std::string(c.name) + ".elf"));
    EXPECT_EQ(elf.problems.list(), std::vector<std::string>{});
    EXPECT_EQ(elf.machine, c.number);
    EXPECT_EQ(elf.bigEndian, c.big);

    const testing::ChildResult& linted = read[next++];
    EXPECT_EQ(linted.out, c.elflintKnows
                              ? "No errors\n"
                              : "unknown machine type " + std::to_string(c.number) + "\n")
        << linted.err;
    if (c.objdump == nullptr) continue;
    const testing::ChildResult& dumped = read[next++];
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    EXPECT_NE(dumped.out.find("architecture: "), std::string::npos) << dumped.out;
    EXPECT_EQ(dumped.out.find("UNKNOWN"), std::string::npos) << dumped.out;
    // The one line at the instruction's address: its bytes, then what they are.
    std::string line;
    std::istringstream lines(dumped.out);
    for (std::string each; std::getline(lines, each);) {
      if (squeezed(each).starts_with("2468:")) line = squeezed(each);
    }
    EXPECT_TRUE(line.ends_with(std::string(" ") + c.disassembly)) << "at 0x2468: '" << line << "'\n"
                                                                  << dumped.out;
  }
}

// Damaged files of every kind: the flash files of the fuzzer's seed corpus and
// random ones with huge or negative counts, sizes and addresses.
std::vector<std::pair<std::string, Bytes>> damagedFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const testing::SampleFile& sample : testing::sampleFiles()) {
    if (sample.seed && !sample.name.starts_with("loader-"))
      files.emplace_back(sample.name, sample.bytes);
  }
  for (auto& file : testing::randomFlashFiles(20240611, 20)) files.push_back(std::move(file));
  return files;
}

TEST_F(Formats, DamagedFilesGiveTheRawRunsLogAndStatusInEveryFormat) {
  const auto files = damagedFiles();
  std::size_t written = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    testing::writeBytes(path(name), bytes);
    // The raw image, the report's runs (a map run: it writes nothing) and each format.
    std::vector<Command> commands{cli({path(name), path("out.raw")}),
                                  cli({"--map", "--json", path(name)})};
    for (const std::string& format : kFormats)
      commands.push_back(cli({"--format", format, path(name), path("out." + format)}));
    const std::vector<testing::ChildResult> results = runTogether(commands);
    const testing::ChildResult& raw = results[0];
    const bool done = raw.exitCode == 0;
    Layout layout;
    if (done) {
      ++written;
      layout = layoutOf(json::parse(results[1].out));
      // The runs and the filler share the image out between them.
      std::uint64_t data = 0;
      for (const ReportedRun& run : layout.runs) data += run.length;
      EXPECT_EQ(data + layout.filler, layout.length);
      EXPECT_EQ(std::filesystem::file_size(path("out.raw")), layout.length);
    }
    std::optional<testing::FilePieces> image;
    if (done) image.emplace(path("out.raw"));
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string& format = kFormats[i];
      SCOPED_TRACE(format);
      const testing::ChildResult& result = results[2 + i];
      EXPECT_EQ(result.exitCode, raw.exitCode);
      EXPECT_EQ(result.out, raw.out);
      EXPECT_EQ(result.err, raw.err);
      EXPECT_EQ(std::filesystem::exists(path("out." + format)), done);
      if (done) {
        expectFileHoldsRuns(
            format, path("out." + format), layout,
            [&image](std::uint64_t offset, std::uint64_t count) {
              try {
                return image->at(offset, count);
              } catch (const std::out_of_range&) {
                return Bytes{};  // a run beyond the image: no bytes match
              }
            },
            name);
      }
      std::filesystem::remove(path("out." + format));
    }
    std::filesystem::remove(path("out.raw"));
  }
  // The set holds files that are written, and files that are not.
  EXPECT_GT(written, 20U);
  EXPECT_LT(written, files.size());
}

TEST_F(Formats, UsageErrorsOfFormatMachineAndByteOrder) {
  testing::writeBytes(path("fw.mbn"), testing::flashFile({testing::block(0x1000, 16)}));
  struct Case {
    std::vector<std::string> args;
    std::string said;  // in the message on stderr
  };
  const Case cases[] = {
      {{"--loader", "--format", "elf", "fw.mbn", "out"}, "raw only"},
      {{"--format", "x", "fw.mbn", "out"}, "the formats are raw, elf, ihex, srec"},
      {{"--format", "elf", "--machine", "foo", "fw.mbn", "out"}, "unknown machine 'foo'"},
      {{"--format", "elf", "--machine", "65536", "fw.mbn", "out"}, "unknown machine '65536'"},
      {{"--machine", "arm", "fw.mbn", "out"}, "choose the format elf"},
      // Given empty is given: no default is taken in its place.
      {{"--format", "", "fw.mbn", "out"}, "format: unknown format ''"},
      {{"--format", "elf", "--machine", "", "fw.mbn", "out"}, "machine: unknown machine ''"},
      {{"--format", "elf", "--byte-order", "", "fw.mbn", "out"},
       "byte order: unknown byte order ''; give big or little"},
      {{"--format", "elf", "--byte-order", "middle", "fw.mbn", "out"},
       "byte order: unknown byte order 'middle'; give big or little"},
      {{"--format", "elf", "--machine", "arm", "--byte-order", "BIG", "fw.mbn", "out"},
       "unknown byte order 'BIG'"},
      {{"--byte-order", "big", "fw.mbn", "out"},
       "byte order: only an ELF file has a byte order; choose the format elf"},
      {{"--format", "ihex", "--byte-order", "little", "fw.mbn", "out"}, "choose the format elf"},
      {{"--loader", "--byte-order", "big", "fw.mbn", "out"}, "choose the format elf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = run(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(path("out")));
  }
}

// A name says a machine and its byte order; --byte-order sets a number's and
// overrides a name's. The image's bytes are the same in either order.
TEST_F(Formats, MachineAndByteOrderByNameNumberOrChoice) {
  const Block data = testing::block(0x1000, 16);
  testing::writeBytes(path("fw.mbn"), testing::flashFile({data}));
  struct Case {
    std::vector<std::string> args;
    std::uint16_t machine;
    bool big;
  };
  const Case cases[] = {
      {{}, 0, false},
      {{"--machine", "arm"}, 40, false},
      {{"--machine", "0x5"}, 5, false},
      {{"--machine", "243"}, 243, false},
      {{"--machine", "arc"}, 93, false},
      {{"--machine", "arcv2"}, 195, false},
      {{"--machine", "mips"}, 8, true},
      {{"--machine", "mips", "--byte-order", "little"}, 8, false},
      {{"--machine", "mipsel", "--byte-order", "big"}, 8, true},
      {{"--machine", "armeb", "--byte-order", "little"}, 40, false},
      {{"--machine", "0x14", "--byte-order", "big"}, 20, true},
      {{"--byte-order", "big"}, 0, true},
      {{"--byte-order", "little", "--machine", "sparc"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"--json", "--format", "elf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"fw.mbn", "fw.elf"});
    const auto result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["byteOrder"], c.big ? "big" : "little");
    const testing::ElfFile elf = testing::readElf(path("fw.elf"));
    EXPECT_EQ(elf.problems.list(), std::vector<std::string>{});
    EXPECT_EQ(elf.machine, c.machine);
    EXPECT_EQ(elf.bigEndian, c.big);
    ASSERT_EQ(elf.stretches.size(), 1U);
    EXPECT_EQ(elf.stretches[0].address, 0x1000U);
    EXPECT_EQ(difference(elf.stretches[0].bytes, data.data), "");
  }
}

// The S0 record carries as much of the input's name as a line of 78 characters
// holds, 34 bytes, cut where a UTF-8 character starts: names at the limit and 1
// and 2 bytes past it, characters of 2, 3 and 4 bytes across it, and the longest
// name a file system takes.
TEST_F(Formats, SRecordHeaderCarriesTheNameWithinTheLineLimit) {
  const std::string a30(30, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {a30 + ".mbn", a30 + ".mbn"},
      {a30 + "a.mbn", a30 + "a.mb"},
      {a30 + "aa.mbn", a30 + "aa.m"},
      {a30 + "aaa\u00e9.mbn", a30 + "aaa"},          // é in bytes 33 and 34
      {a30 + "aa\u00e9.mbn", a30 + "aa\u00e9"},      // é in bytes 32 and 33
      {a30 + "aa\u20ac.mbn", a30 + "aa"},            // € in bytes 32 to 34
      {a30 + "a\u20ac.mbn", a30 + "a\u20ac"},        // € in bytes 31 to 33
      {a30 + "a\U0001F600.mbn", a30 + "a"},          // 😀 in bytes 31 to 34
      {a30 + "\U0001F600.mbn", a30 + "\U0001F600"},  // 😀 in bytes 30 to 33
      {std::string(251, 'n') + ".mbn", std::string(34, 'n')},
  };
  for (const auto& [name, header] : cases) {
    SCOPED_TRACE(name);
    testing::writeBytes(path(name), testing::flashFile({testing::block(0x1000, 40)}));
    ASSERT_EQ(run({"--format", "srec", name, "fw.srec"}).exitCode, 0);
    const std::string text = testing::slurp(path("fw.srec"));
    const testing::SRecordFile srec = testing::readSRecords(text);
    EXPECT_EQ(srec.problems.list(), std::vector<std::string>{});  // no line past 78 either
    EXPECT_EQ(srec.header, header);
    std::filesystem::remove(path(name));
  }
}

TEST_F(Formats, DashWritesTheSameBytesAsAFile) {
  // A hole wider than a written piece: the ELF file leaves it unwritten.
  testing::writeBytes(path("fw.mbn"), testing::flashFile({testing::block(0x1000, 300),
                                                          testing::block(0x60000, 40, 2)}));
  for (const char* format : {"raw", "elf", "ihex", "srec"}) {
    SCOPED_TRACE(format);
    const auto file = run({"--json", "--format", format, "fw.mbn", "fw.out"});
    const auto piped = run({"--format", format, "fw.mbn", "-"});
    ASSERT_EQ(file.exitCode, 0);
    EXPECT_EQ(piped.exitCode, 0);
    const Bytes written = testing::readBytes(path("fw.out"));
    EXPECT_EQ(difference(Bytes(piped.out.begin(), piped.out.end()), written), "");
    const json report = json::parse(file.out);
    EXPECT_EQ(report["format"], format);
    EXPECT_EQ(report["byteOrder"], std::string(format) == "elf" ? json("little") : json(nullptr));
    EXPECT_EQ(report["outputs"][0]["bytes"], written.size());
    std::string log;
    for (const json& line : report["log"]) log += line.get<std::string>() + "\n";
    EXPECT_EQ(piped.err, log);
  }
}

// The text of `blocks` as drelvik writes it in `format`, from an input named "in".
std::string textOf(const std::vector<testing::Block>& blocks, ImageFormat format) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile(blocks));
  RunOptions options;
  options.format = format;
  testing::MemoryLog log;
  EXPECT_EQ(runProcess({dir.file("in"), dir.file("out"), ProcessMode::Flash}, log, options),
            RunOutcome::OutputsWritten);
  const Bytes bytes = testing::readBytes(dir.file("out"));
  return {bytes.begin(), bytes.end()};
}

// The runs of data of an image of patterned blocks (which never hold 0xFF).
std::vector<testing::Stretch> runsOf(const std::vector<testing::Block>& blocks) {
  const Bytes image = testing::expectedImage(blocks);
  const auto origin = static_cast<std::uint32_t>(blocks.front().address);
  std::vector<testing::Stretch> runs;
  for (std::size_t k = 0; k < image.size(); ++k) {
    if (image[k] == 0xFF) continue;
    if (k == 0 || image[k - 1] == 0xFF) runs.push_back({std::uint64_t{origin} + k, {}});
    runs.back().bytes.push_back(image[k]);
  }
  return runs;
}

// The records are made as the blocks arrive while they go up in address, and
// from a scratch copy of the image once a block goes back: both give the same
// text of the same image, byte for byte, and the readers find the image's runs
// in it. Each case pairs blocks that go up with blocks that make the same image
// and go back (at the end, in the middle of a record, or filling holes so that
// runs join and the text gets shorter than what was made before).
TEST(TextFormats, TextMadeAsTheBlocksArriveIsTheTextOfTheScratchImage) {
  using testing::Block;
  using testing::block;
  // 40 bytes at 0x1000 as one block, and byte by byte: every second one, then
  // the ones between, back.
  const Bytes forty = testing::pattern(40, 9);
  std::vector<Block> byteByByte;
  for (const std::size_t first : {0U, 1U}) {
    for (std::size_t i = first; i < forty.size(); i += 2)
      byteByByte.emplace_back(0x1000 + static_cast<std::int32_t>(i), Bytes{forty[i]});
  }
  // A block of 45 bytes and its last 1 or 2 bytes again: 1 and 2 bytes back.
  const Block last = block(0x1000, 45, 1);
  const auto tail = [&last](std::size_t count) {
    return Block(last.address + static_cast<std::int32_t>(45 - count),
                 Bytes(last.data.end() - static_cast<std::ptrdiff_t>(count), last.data.end()));
  };
  struct Case {
    const char* name;
    std::vector<Block> up;
    std::vector<Block> back;  // empty: `up` and the first 3 bytes of its first block of data again
  };
  const std::vector<Case> cases = {
      {"runs ending 0, 1 and 2 bytes past a 64 KiB edge and 1 short of it",
       {block(0x1FFE0, 32, 1), block(0x2FFE0, 33, 2), block(0x3FFE0, 34, 3), block(0x4FFE1, 30, 4)},
       {}},
      {"a run starting at a 64 KiB edge, 1 and 2 past it",
       {block(0x10000, 40, 1), block(0x20001, 40, 2), block(0x30002, 40, 3)},
       {}},
      {"blocks that meet, records across them and across 64 KiB edges",
       {block(0x5FFF0, 5, 1), block(0x5FFF5, 40, 2), block(0x6001D, 3, 3),
        block(0x60020, 0x10000, 4), block(0x70020, 0x10000, 5), block(0x80030, 17, 6)},
       {}},
      {"a record held when a block goes back",
       {block(0x1000, 40, 3), block(0x2000, 70, 4)},
       {block(0x1000, 40, 3), block(0x2000, 70, 4), block(0x2000, 1, 4)}},
      {"holes filled by blocks that go back: one run, fewer records",
       {block(0x1000, 40, 9)},
       byteByByte},
      {"a block 1 byte back", {last}, {last, tail(1)}},
      {"a block 2 bytes back", {last}, {last, tail(2)}},
      {"blocks of size 0 between and behind",
       {block(0x100, 0), block(0x180, 4), block(0x200, 0)},
       {}},
      {"an image up to 0xFFFFFFFF", {block(0xFFFFFF00, 0xE0, 1), block(0xFFFFFFE0, 0x20, 2)}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Block> back = c.back;
    if (back.empty()) {
      back = c.up;
      const Block& first = *std::find_if(c.up.begin(), c.up.end(),
                                         [](const Block& b) { return b.data.size() >= 3; });
      back.emplace_back(first.address, Bytes(first.data.begin(), first.data.begin() + 3));
    }
    ASSERT_EQ(testing::expectedImage(back), testing::expectedImage(c.up)) << c.name;
    const std::vector<testing::Stretch> runs = runsOf(c.up);
    for (const ImageFormat format : {ImageFormat::IntelHex, ImageFormat::SRecord}) {
      SCOPED_TRACE(std::string(c.name) + (format == ImageFormat::IntelHex ? ", HEX" : ", SREC"));
      const std::string text = textOf(c.up, format);
      EXPECT_EQ(textOf(back, format), text);
      const auto check = [&runs](const auto& file) {
        EXPECT_EQ(file.problems.list(), std::vector<std::string>{});
        ASSERT_EQ(file.stretches.size(), runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
          EXPECT_EQ(file.stretches[i].address, runs[i].address) << i;
          EXPECT_EQ(file.stretches[i].bytes, runs[i].bytes) << i;
        }
      };
      if (format == ImageFormat::IntelHex) {
        check(testing::readIntelHex(text));
      } else {
        check(testing::readSRecords(text));
      }
    }
  }
}

}  // namespace
}  // namespace drelvik
