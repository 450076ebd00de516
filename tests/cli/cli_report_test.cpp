// drelvik-cli for scripts and analysts: the JSON report and the block map checked
// against the image the run wrote, --strict's exit statuses and the image on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tests/support/child_process.hpp"
#include "tests/support/sample_files.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using nlohmann::json;
using testing::Block;
using testing::Bytes;
using testing::pattern;

// Splits as getline does: the newlines are dropped, a final newline adds no empty line, and an
// empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// GoogleTest makes a new fixture for each test, so no test sees files of another; the runs within
// one test do share the folder.
class CliReport : public ::testing::Test {
 protected:
  testing::ChildResult run(const std::vector<std::string>& args) {
    return testing::runChild(DRELVIK_CLI_PATH, args, dir.path());
  }
  // Names of the files in the test's folder.
  std::vector<std::string> files() const { return testing::fileNames(dir.path()); }
  testing::TempDir dir;
};

// What the layout must have done with one block.
struct Expected {
  // Empty for a block that got no place in the image; the report then says null.
  std::optional<std::uint64_t> imageOffset;
  // Bytes taken from the file, which need not be the size the block states: a block cut off after
  // 10 bytes counts 10.
  std::uint64_t size;
  // In the order the report lists them, which is also the order of their log lines.
  std::vector<std::string> events;
};

struct ReportCase {
  const char* name;
  const char* sample;              // a flash sample file, as flashFile() built it
  std::vector<Expected> expected;  // one per block reached
  // Length and filler are checked twice, in the report and in the bytes written. In "DB2020 gap"
  // the data fills 0 to 16 and 32 to 48, so the length is 48 and the filler 16.
  std::uint64_t length;
  std::uint64_t filler;
};

// Offsets count from the first block's address, and the length is the furthest end reached. In
// "truncated and overlapping" the second block ends at 8 + 10 = 18, inside the first, so the
// length stays 32. In "a later block covers filler" 4 bytes land in a gap of 16, which leaves 12.
std::vector<ReportCase> reportCases() {
  return {
      {"DB2020 gap", "flash-gap", {{0, 16, {}}, {32, 16, {}}}, 48, 16},
      {"DB2010 gap", "flash-gap-db2010", {{0, 16, {}}, {32, 16, {}}}, 48, 16},
      {"back to back", "flash-back-to-back-other-tail", {{0, 16, {}}, {16, 8, {}}}, 24, 0},
      {"high address", "flash-high-address", {{0, 16, {}}}, 16, 0},
      {"no blocks", "flash-block-count-zero", {}, 0, 0},
      {"invalid", "flash-invalid-block", {{0, 16, {}}, {16, 1000, {"invalid"}}}, 1016, 0},
      {"truncated data",
       "flash-truncated-other-tail",
       {{0, 16, {}}, {32, 10, {"truncated"}}},
       42,
       16},
      {"out of range",
       "flash-out-of-range",
       {{0, 16, {}}, {{}, 16, {"outOfRange"}}, {16, 16, {}}},
       32,
       0},
      {"overlaps",
       "flash-overlap-then-gap",
       {{0, 32, {}}, {8, 8, {"overlaps"}}, {64, 16, {}}},
       80,
       32},
      {"invalid and out of range",
       "flash-invalid-and-out-of-range",
       {{0, 16, {}}, {{}, 16, {"invalid", "outOfRange"}}},
       16,
       0},
      {"truncated and overlapping",
       "flash-truncated-over-earlier-data",
       {{0, 32, {}}, {8, 10, {"truncated", "overlaps"}}},
       32,
       0},
      // Filler is no earlier data: no overlap.
      {"a later block covers filler",
       "flash-later-block-covers-filler",
       {{0, 16, {}}, {32, 16, {}}, {20, 4, {}}},
       48,
       12},
      {"block header cut short",
       "flash-block-header-cut-short",
       {{0, 16, {}}, {{}, 0, {"truncated"}}},
       16,
       0},
  };
}

// Where each block's data starts in the file the builder makes.
std::vector<std::uint64_t> dataOffsets(const testing::FlashLayout& layout) {
  // A stated block count wins over the number of blocks given, because the table before the blocks
  // is sized by it.
  const std::uint64_t count =
      layout.blockCount ? static_cast<std::uint64_t>(*layout.blockCount) : layout.blocks.size();
  // Blocks start behind the table, whose entries take 1 byte for family 0x20 and 20 otherwise.
  // With three 20-byte entries that is 896 + 60 = 956, so the first data is at 964 (0x3C4), as the
  // map test below shows.
  std::uint64_t offset = 896 + count * (layout.family == 0x20 ? 1 : 20);
  std::vector<std::uint64_t> offsets;
  for (const Block& block : layout.blocks) {
    // Data follows the block's own header of 8 bytes. The step to the next block uses the bytes
    // really there, not the stated size: 16 bytes of data at 964 put the next data at 980 + 8 =
    // 988 (0x3DC).
    offsets.push_back(offset + 8);
    offset += 8 + block.data.size();
  }
  offsets.push_back(offset + 8);  // a block whose header is cut short
  return offsets;
}

// What follows "Block #n" in the log for an event; any name not compared here gets the overlap
// text.
const char* logText(const std::string& event) {
  if (event == "invalid") return " is invalid, compensating...";
  if (event == "truncated") return " is truncated, stopping...";
  if (event == "outOfRange") return " is out of range, skipping...";
  return " overlaps earlier data, overwriting...";
}

// Runs each sample twice, plain and with --json, then holds the report against three independent
// sources: the layout the sample was built from, the plain run's log, and the bytes of the image.
TEST_F(CliReport, JsonAgreesWithTheLayoutTheLogAndTheImage) {
  for (const ReportCase& c : reportCases()) {
    SCOPED_TRACE(c.name);
    const testing::SampleFile& sample = testing::sampleFile(c.sample);
    // An assertion that stops the test, as the layout is dereferenced next.
    ASSERT_TRUE(sample.layout) << c.sample << " is not a file as flashFile() builds it";
    const testing::FlashLayout& layout = *sample.layout;
    const Bytes& file = sample.bytes;
    testing::writeBytes(dir.file("fw.mbn"), file);

    const auto plain = run({dir.file("fw.mbn"), dir.file("plain.raw")});
    const auto result = run({"--json", dir.file("fw.mbn"), dir.file("fw.raw")});
    // Damaged samples are among the cases too: without --strict, damage to a block leaves the exit
    // status at 0.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const json report = json::parse(result.out);
    const Bytes image = testing::readBytes(dir.file("fw.raw"));
    // Asking for the report must not change the image.
    EXPECT_EQ(image, testing::readBytes(dir.file("plain.raw")));

    EXPECT_EQ(report["input"], dir.file("fw.mbn"));
    EXPECT_EQ(report["mode"], "flash");
    EXPECT_EQ(report["header"]["valid"], true);
    EXPECT_EQ(report["header"]["family"], layout.family);
    EXPECT_EQ(report["header"]["platform"], layout.family == 0x20 ? "DB2010" : "DB2020");
    EXPECT_EQ(report["header"]["entryWidth"], layout.family == 0x20 ? 1 : 20);
    // With --json the log moves from stdout into the report, line for line.
    EXPECT_EQ(report["log"].get<std::vector<std::string>>(), linesOf(plain.out));
    EXPECT_EQ(report["error"], nullptr);
    EXPECT_EQ(report["exitStatus"], 0);
    EXPECT_EQ(report["outputs"],
              json::parse(R"([{"path": ")" + dir.file("fw.raw") + R"(", "bytes": )" +
                          std::to_string(image.size()) + "}]"));

    // The image: its length as logged and written; filler counted in the written
    // bytes (patterned data never holds 0xFF).
    EXPECT_EQ(report["image"]["length"], c.length);
    EXPECT_EQ(image.size(), c.length);
    EXPECT_NE(std::find(report["log"].begin(), report["log"].end(),
                        "Extracted " + std::to_string(c.length) + " bytes raw data."),
              report["log"].end());
    EXPECT_EQ(report["image"]["fillerBytes"], c.filler);
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(image.begin(), image.end(), 0xFF)), c.filler);
    // The first block's address is the origin, so a file without blocks has none and reports null.
    if (layout.blocks.empty()) {
      EXPECT_EQ(report["image"]["origin"], nullptr);
    } else {
      // The cast compares the address as unsigned 32 bits, so one with the top bit set is a large
      // positive number, not a negative one.
      EXPECT_EQ(report["image"]["origin"], static_cast<std::uint32_t>(layout.blocks[0].address));
    }

    // Block by block, and every "Block #" line of the log from the events.
    const json& blocks = report["blocks"];
    // Must stop the test on a difference, because the loop below indexes the expected blocks and
    // the offsets by the report's blocks.
    ASSERT_EQ(blocks.size(), c.expected.size());
    const std::vector<std::uint64_t> offsets = dataOffsets(layout);
    std::vector<std::string> blockLines;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const json& block = blocks[i];
      const Expected& expected = c.expected[i];
      EXPECT_EQ(block["number"], i + 1);
      // The report can hold one block more than the layout: the one whose header is cut short. Its
      // address and stated size could not be read, so both are null, while its file offset is
      // still known.
      if (i < layout.blocks.size()) {
        EXPECT_EQ(block["address"], static_cast<std::uint32_t>(layout.blocks[i].address));
        // Without a stated size of its own, a block states the size of its data. The value is
        // signed, as a stated size may be negative.
        EXPECT_EQ(block["statedSize"],
                  layout.blocks[i].statedSize.value_or(
                      static_cast<std::int32_t>(layout.blocks[i].data.size())));
      } else {
        EXPECT_EQ(block["address"], nullptr);
        EXPECT_EQ(block["statedSize"], nullptr);
      }
      EXPECT_EQ(block["fileOffset"], offsets[i]);
      EXPECT_EQ(block["size"], expected.size);
      EXPECT_EQ(block["events"].get<std::vector<std::string>>(), expected.events);
      if (expected.imageOffset) {
        ASSERT_EQ(block["imageOffset"], *expected.imageOffset);
      } else {
        EXPECT_EQ(block["imageOffset"], nullptr);
      }
      // One line per event: a block that is both invalid and out of range gives two lines, in that
      // order.
      for (const std::string& event : expected.events) {
        blockLines.push_back("Block #" + std::to_string(i + 1) + logText(event));
      }
      // A block's bytes stand in the image unless a later block lands on them.
      const bool overwritten =
          std::any_of(c.expected.begin() + static_cast<std::ptrdiff_t>(i) + 1, c.expected.end(),
                      [](const Expected& later) {
                        return std::count(later.events.begin(), later.events.end(), "overlaps") > 0;
                      });
      // Blocks without a place or without bytes have nothing to compare. For the second block of
      // "truncated data", the 10 bytes from image offset 32 must equal the 10 at its file offset.
      if (expected.imageOffset && !overwritten && expected.size > 0) {
        const auto at = static_cast<std::ptrdiff_t>(*expected.imageOffset);
        const auto from = static_cast<std::ptrdiff_t>(offsets[i]);
        EXPECT_TRUE(std::equal(image.begin() + at,
                               image.begin() + at + static_cast<std::ptrdiff_t>(expected.size),
                               file.begin() + from));
      }
    }
    std::vector<std::string> loggedBlockLines;
    for (const std::string& line : report["log"].get<std::vector<std::string>>()) {
      if (line.starts_with("Block #")) loggedBlockLines.push_back(line);
    }
    // Comparing whole lists also catches a line too many, such as one for a block that was placed
    // without any event.
    EXPECT_EQ(loggedBlockLines, blockLines);
  }
}

TEST_F(CliReport, JsonOfALoaderRunAndOfRunsThatEndEarly) {
  testing::writeBytes(dir.file("ldr.mbn"), testing::sampleFile("loader").bytes);
  const json loader =
      json::parse(run({"--json", "--loader", dir.file("ldr.mbn"), dir.file("ldr.raw")}).out);
  EXPECT_EQ(loader["mode"], "loader");
  EXPECT_EQ(loader["header"]["prologueSize"], 1000);
  // The key is absent in loader mode, not null.
  EXPECT_FALSE(loader["header"].contains("blockCount"));
  // The parts follow each other without a gap and fill the file: 896 + 1000 = 1896, and 1896 +
  // 8104 = 10000.
  EXPECT_EQ(loader["loader"],
            json::parse(R"({"fileSize": 10000, "prologue": {"offset": 896, "size": 1000},
                                             "payload": {"offset": 1896, "size": 8104}})"));
  // The output name given is a pattern here: each part puts its own suffix before the extension,
  // and the prologue comes first.
  EXPECT_EQ(loader["outputs"][0], json({{"path", dir.file("ldr_PROLOGUE.raw")}, {"bytes", 1000}}));
  EXPECT_EQ(loader["outputs"][1], json({{"path", dir.file("ldr_PAYLOAD.raw")}, {"bytes", 8104}}));

  testing::writeBytes(dir.file("bad.mbn"), testing::sampleFile("header-only-magic-swapped").bytes);
  const auto invalid = run({"--json", dir.file("bad.mbn"), dir.file("out.raw")});
  EXPECT_EQ(invalid.exitCode, 1);
  const json header = json::parse(invalid.out)["header"];
  // An invalid header is still reported, with what depends on its validity set to null, and there
  // is no image.
  EXPECT_EQ(header["valid"], false);
  EXPECT_EQ(header["platform"], nullptr);
  EXPECT_EQ(json::parse(invalid.out)["image"], nullptr);

  const auto missing = run({"--json", dir.file("none.mbn"), dir.file("out.raw")});
  EXPECT_EQ(missing.exitCode, 1);
  const json report = json::parse(missing.out);
  const std::string error =
      "Cannot open file \"" + dir.file("none.mbn") + "\". No such file or directory.";
  EXPECT_EQ(report["error"], error);
  EXPECT_EQ(missing.err, error + "\n");
  EXPECT_EQ(report["exitStatus"], 1);
  // The line logged before the input was opened is kept, so a report of an early end shows how far
  // the run came.
  EXPECT_EQ(report["log"], json::array({"Reading BABE header..."}));
  EXPECT_EQ(report["outputs"], json::array());
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.raw")));
}

// A header that is not valid has no fields: each is null, in either mode, with
// or without --map, however the header's bytes would read.
TEST_F(CliReport, EveryFieldOfAnInvalidHeaderIsNull) {
  Bytes bytes(1200, 0x5A);
  bytes[0] = 0xBE;  // the magic's two bytes swapped
  bytes[1] = 0xBA;
  bytes[12] = 0x21;
  const auto putLe32 = [&bytes](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  putLe32(552, 100);  // the prologue's size
  putLe32(744, 3);    // the block count
  testing::writeBytes(dir.file("bad.mbn"), bytes);
  // Ordered: the keys in their order too.
  using Ordered = nlohmann::ordered_json;
  const Ordered common = {{"valid", false},
                          {"family", nullptr},
                          {"platform", nullptr},
                          {"cid", nullptr},
                          {"colour", nullptr}};
  Ordered flash = common;
  flash["blockCount"] = nullptr;
  flash["entryWidth"] = nullptr;
  Ordered loader = common;
  loader["prologueSize"] = nullptr;
  const std::vector<std::pair<std::vector<std::string>, Ordered>> cases{
      {{"--json", dir.file("bad.mbn"), dir.file("out.raw")}, flash},
      {{"--json", "--map", dir.file("bad.mbn")}, flash},
      {{"--json", "--loader", dir.file("bad.mbn"), dir.file("out.raw")}, loader},
      {{"--json", "--map", "--loader", dir.file("bad.mbn")}, loader},
  };
  for (const auto& [args, header] : cases) {
    SCOPED_TRACE(args[1]);
    const auto result = run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Ordered::parse(result.out)["header"], header);
  }
}

TEST_F(CliReport, OddNamesStillGiveValidJson) {
  // Bytes that are not UTF-8 become U+FFFD; control characters, quotes and
  // backslashes are escaped, so the text reads back as the name itself.
  struct Case {
    std::string input, output, inputAsRead, outputAsRead;
  };
  // 0xFF and 0xC3 each become a U+FFFD of their own (EF BF BD in UTF-8), since 0xC3 opens a
  // sequence that the dot after it does not continue.
  const Case cases[] = {
      {"fw\xFF\xC3.mbn", "out\xFE.raw", "fw\xEF\xBF\xBD\xEF\xBF\xBD.mbn", "out\xEF\xBF\xBD.raw"},
      {"fw\t1\n.mbn", "out\x01\x1F.raw", "fw\t1\n.mbn", "out\x01\x1F.raw"},
      {"fw \"q\" \\.mbn", "out\x7F~.raw", "fw \"q\" \\.mbn", "out\x7F~.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputAsRead);
    const std::string name = dir.file(c.input);
    testing::writeBytes(name, testing::flashFile({{0, pattern(4)}}));
    const auto result = run({"--json", name, dir.file(c.output)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json report = json::parse(result.out);  // throws on invalid UTF-8 or a raw control
    EXPECT_EQ(report["input"], dir.file(c.inputAsRead));
    EXPECT_EQ(report["outputs"][0]["path"], dir.file(c.outputAsRead));
    // The file bears the name's true bytes; the replacement characters are in the report alone.
    EXPECT_EQ(testing::readBytes(dir.file(c.output)), pattern(4));
  }
}

TEST_F(CliReport, MapPrintsTheTableAndWritesNothing) {
  // The origin is 0x2000, the first block's address, so the block at 0x1000 lies below it and is
  // skipped. The last one ends at 0x2030 + 16 = 0x2040, which gives a length of 64 with 32 bytes
  // of filler between the two placed blocks.
  testing::writeBytes(
      dir.file("fw.mbn"),
      testing::flashFile({{0x2000, pattern(16)}, {0x1000, pattern(16)}, {0x2030, pattern(16)}}));
  const auto map = run({"--map", dir.file("fw.mbn")});
  EXPECT_EQ(map.exitCode, 0) << map.err;
  EXPECT_EQ(map.out,
            "Image origin 0x00002000, length 64 (0x40) bytes, filler 32 (0x20) bytes\n"
            "Block     Address  Stated size  Size taken  File offset  Image offset  What happened\n"
            "    1  0x00002000           16          16        0x3C4           0x0  placed\n"
            "    2  0x00001000           16          16        0x3DC             -  out of range, "
            "skipped\n"
            "    3  0x00002030           16          16        0x3F4          0x30  placed\n"
            "\n"
            "Run     Address  Image offset  Length\n"
            "  1  0x00002000           0x0      16\n"
            "  2  0x00002030          0x30      16\n");
  EXPECT_EQ(files(), std::vector<std::string>{"fw.mbn"});

  // With both options the report takes the place of the table, and its outputs are empty because a
  // map writes no image.
  const json report = json::parse(run({"--map", "--json", dir.file("fw.mbn")}).out);
  EXPECT_EQ(report["outputs"], json::array());
  EXPECT_EQ(report["blocks"][2]["imageOffset"], 0x30);
  EXPECT_EQ(files(), std::vector<std::string>{"fw.mbn"});

  // The same file name is used again, so the folder's list still shows at once whether a run added
  // something.
  testing::writeBytes(dir.file("fw.mbn"), testing::sampleFile("loader").bytes);
  const auto loader = run({"--map", "--loader", dir.file("fw.mbn")});
  EXPECT_EQ(loader.exitCode, 0);
  EXPECT_EQ(loader.out,
            "Part            Offset           Size\n"
            "Prologue   896 (0x380)   1000 (0x3E8)\n"
            "Payload   1896 (0x768)  8104 (0x1FA8)\n");
  EXPECT_EQ(files(), std::vector<std::string>{"fw.mbn"});

  // No valid header, no map: the log says why.
  testing::writeBytes(dir.file("fw.mbn"), testing::sampleFile("header-only-magic-swapped").bytes);
  const auto invalid = run({"--map", dir.file("fw.mbn")});
  EXPECT_EQ(invalid.exitCode, 1);
  EXPECT_EQ(invalid.out, "Reading BABE header...\nHeader is invalid!\n");
}

TEST_F(CliReport, StrictExitsWithThreeAfterWritingADamagedFile) {
  testing::writeBytes(dir.file("clean.mbn"),
                      testing::flashFile({{0, pattern(16)}, {0x20, pattern(16)}}));
  // One file per thing that can happen to a block, each the only damage in it.
  const std::pair<const char*, std::vector<Block>> damage[] = {
      {"invalid.mbn", {{0, pattern(16)}, {0x20, pattern(16), -1}}},
      {"truncated.mbn", {{0, pattern(16)}, {0x20, pattern(10), 100}}},
      {"outOfRange.mbn", {{0x1000, pattern(16)}, {0, pattern(16)}}},
      {"overlaps.mbn", {{0, pattern(16)}, {8, pattern(16)}}},
  };
  // How each file is damaged: a stated size of -1, 10 bytes where 100 are stated, a second block
  // below the first one's address, and a second block that starts at 8 within the first one's 16
  // bytes.
  for (const auto& [name, blocks] : damage) {
    testing::writeBytes(dir.file(name), testing::flashFile(blocks));
  }
  testing::writeBytes(dir.file("bad.mbn"), testing::sampleFile("header-only-magic-swapped").bytes);
  struct Case {
    std::vector<std::string> args;
    int status;
    // Whether out.raw itself exists afterwards; an image on stdout or loader parts under other
    // names count as not written.
    bool written;
  };
  // An invalid header gives 1 and a missing output argument 2, both ahead of the 3 for damage.
  // With --loader the same truncated file gives 0, as blocks play no part in that mode.
  std::vector<Case> cases = {
      {{"--strict", dir.file("clean.mbn"), dir.file("out.raw")}, 0, true},
      {{"--strict", dir.file("clean.mbn"), "-"}, 0, false},
      {{"--strict", dir.file("bad.mbn"), dir.file("out.raw")}, 1, false},
      {{"--strict", dir.file("truncated.mbn")}, 2, false},
      {{"--strict", "--loader", dir.file("truncated.mbn"), dir.file("out.raw")}, 0, false},
  };
  for (const auto& [name, blocks] : damage) {
    const std::string file = dir.file(name);
    // Status 3 does not mean that the image is missing: it is written in full and kept, and the
    // status just tells of the damage.
    cases.push_back({{"--strict", file, dir.file("out.raw")}, 3, true});
    // The image on stdout: no log line on the way where the damage could be read.
    cases.push_back({{"--strict", file, "-"}, 3, false});
    cases.push_back({{file, dir.file("out.raw")}, 0, true});
    cases.push_back({{"--strict", "--json", file, dir.file("out.raw")}, 3, true});
    // A map writes nothing, yet its status tells of the damage as well.
    cases.push_back({{"--strict", "--map", file}, 3, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Cases share the output name, so an image of the case before would pass for this one's;
    // removing a file that is not there is no error.
    std::filesystem::remove(dir.file("out.raw"));
    const auto result = run(c.args);
    EXPECT_EQ(result.exitCode, c.status) << result.err;
    EXPECT_EQ(std::filesystem::exists(dir.file("out.raw")), c.written);
    // Every case has at least two arguments, and --json is looked for in the second place alone,
    // so a new case must keep it there.
    if (c.args[1] == "--json") {
      EXPECT_EQ(json::parse(result.out)["exitStatus"], c.status);
    }
  }
}

TEST_F(CliReport, DashWritesTheImageToStdoutAndTheLogToStderr) {
  // The second block starts 0x200 = 512 bytes after the first and holds 10, so the image has 522
  // bytes, the number expected in the report below.
  testing::writeBytes(dir.file("fw.mbn"),
                      testing::flashFile({{0x1000, pattern(300)}, {0x1200, pattern(10, 9)}}));
  const auto file = run({dir.file("fw.mbn"), dir.file("fw.raw")});
  const auto piped = run({dir.file("fw.mbn"), "-"});
  EXPECT_EQ(piped.exitCode, 0);
  const Bytes image = testing::readBytes(dir.file("fw.raw"));
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), image);
  // The log is the same text in both runs and just changes streams, which keeps stdout free for
  // the image's bytes.
  EXPECT_EQ(piped.err, file.out);

  const auto withJson = run({"--json", dir.file("fw.mbn"), "-"});
  EXPECT_EQ(Bytes(withJson.out.begin(), withJson.out.end()), image);
  // As stdout is taken by the image, the report goes to stderr, and the output is listed under the
  // name "-".
  EXPECT_EQ(json::parse(withJson.err)["outputs"], json::parse(R"([{"path": "-", "bytes": 522}])"));

  const auto loader = run({"--loader", dir.file("fw.mbn"), "-"});
  // A loader run gives two parts, which one stream cannot keep apart, so the call is refused as
  // wrong usage.
  EXPECT_EQ(loader.exitCode, 2);
  // fw.raw is from the first run; the runs with "-" have added no file, not even one of that name.
  EXPECT_EQ(files(), (std::vector<std::string>{"fw.mbn", "fw.raw"}));
}

}  // namespace
}  // namespace drelvik
