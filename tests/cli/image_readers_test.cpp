// The output readers refuse what breaks a format: each is handed a file it must read
// without a word, then the same file with one rule broken, and must name a problem.
// They are what the format tests and the fuzz target trust, so a reader that lets a
// fault through would let every writer's fault through with it.
#include "tests/support/image_readers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/run/process.hpp"
#include "tests/support/memory_log.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;

std::string hexDigits(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    text += two;
  }
  return text;
}

// An Intel HEX record with its count and checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
  Bytes record{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8U),
               static_cast<std::uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t byte : record) sum += byte;
  record.push_back(static_cast<std::uint8_t>(0x100U - (sum & 0xFFU)));
  return ":" + hexDigits(record) + "\n";
}

// An S-record of `type` with its count and checksum; `fields` are its address and data.
std::string sRecord(char type, const Bytes& fields) {
  Bytes record{static_cast<std::uint8_t>(fields.size() + 1)};
  record.insert(record.end(), fields.begin(), fields.end());
  unsigned sum = 0;
  for (const std::uint8_t byte : record) sum += byte;
  record.push_back(static_cast<std::uint8_t>(~sum));
  return std::string("S") + type + hexDigits(record) + "\n";
}

// The record with the last digit of its checksum changed.
std::string withWrongChecksum(std::string record) {
  char& digit = record[record.size() - 2];
  digit = digit == 'F' ? '0' : 'F';
  return record;
}

struct Broken {
  const char* what;
  std::string text;
};

TEST(ImageReaders, IntelHexThatBreaksARuleIsRefused) {
  const std::string ext = hexRecord(4, 0, {0x08, 0x00});
  const std::string data = hexRecord(0, 0x10, {1, 2, 3, 0xAB});
  const std::string start = hexRecord(5, 0, {0x08, 0x00, 0x00, 0x10});
  const std::string end = hexRecord(1, 0, {});
  const std::string file = ext + data + start + end;
  const testing::IntelHexFile good = testing::readIntelHex(file);
  EXPECT_EQ(good.problems.list(), std::vector<std::string>{});
  ASSERT_EQ(good.stretches.size(), 1U);
  EXPECT_EQ(good.stretches[0].address, 0x08000010U);
  EXPECT_EQ(good.stretches[0].bytes, (Bytes{1, 2, 3, 0xAB}));
  EXPECT_EQ(good.start, 0x08000010U);

  std::string lower = data;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string miscounted = data;
  miscounted[2] = '5';
  const std::vector<Broken> cases{
      {"a wrong checksum", ext + withWrongChecksum(data) + start + end},
      {"a count that does not fit", ext + miscounted + start + end},
      {"lower-case digits", ext + lower + start + end},
      {"data before an extended address", data + start + end},
      {"no end-of-file record", ext + data + start},
      {"a record behind the end", file + hexRecord(0, 0x20, {9})},
      {"a record type it does not write", ext + hexRecord(2, 0x10, {1, 2}) + start + end},
      {"data across 64 KiB", ext + hexRecord(0, 0xFFFE, {1, 2, 3, 4}) + start + end},
      {"no line end at the end", file.substr(0, file.size() - 1)},
  };
  for (const Broken& each : cases) {
    EXPECT_NE(testing::readIntelHex(each.text).problems.list(), std::vector<std::string>{})
        << each.what;
  }
}

TEST(ImageReaders, SRecordsThatBreakARuleAreRefused) {
  const std::string header = sRecord('0', {0, 0, 'f', 'w'});
  const std::string data = sRecord('3', {0x08, 0, 0, 0x10, 1, 2, 3});
  const std::string count = sRecord('5', {0, 1});
  const std::string start = sRecord('7', {0x08, 0, 0, 0x10});
  const testing::SRecordFile good = testing::readSRecords(header + data + count + start);
  EXPECT_EQ(good.problems.list(), std::vector<std::string>{});
  EXPECT_EQ(good.header, "fw");
  ASSERT_EQ(good.stretches.size(), 1U);
  EXPECT_EQ(good.stretches[0].address, 0x08000010U);
  EXPECT_EQ(good.stretches[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(good.start, 0x08000010U);

  // An S0 line is 10 + 2 * name characters long: 78 is the longest line taken.
  const auto named = [&](std::size_t length) {
    Bytes fields{0, 0};
    fields.resize(2 + length, 'a');
    return sRecord('0', fields) + data + count + start;
  };
  EXPECT_EQ(testing::readSRecords(named(34)).problems.list(), std::vector<std::string>{});
  const std::vector<Broken> cases{
      {"a wrong checksum", header + withWrongChecksum(data) + count + start},
      {"a count record that miscounts", header + data + sRecord('5', {0, 2}) + start},
      {"no count record", header + data + start},
      {"no S0 first", data + count + start},
      {"no S7 record", header + data + count},
      {"data past 0xFFFFFFFF",
       header + sRecord('3', {0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3}) + count + start},
      {"a line of 80 characters", named(35)},
      {"a line of 82 characters", named(36)},
  };
  for (const Broken& each : cases) {
    EXPECT_NE(testing::readSRecords(each.text).problems.list(), std::vector<std::string>{})
        << each.what;
  }
}

// One byte of an ELF file the engine wrote, changed, cut or added.
struct ElfBreak {
  const char* what;
  std::function<void(Bytes&)> change;
};

TEST(ImageReaders, ElfThatBreaksARuleIsRefused) {
  const testing::TempDir dir;
  testing::writeBytes(dir.path() / "fw.mbn",
                      testing::flashFile({testing::block(0x08000000, 0x40, 1),
                                          testing::block(0x08000100, 0x10, 2)}));
  testing::MemoryLog log;
  RunOptions options;
  options.format = ImageFormat::Elf;
  ASSERT_EQ(runProcess({dir.file("fw.mbn"), dir.file("fw.elf"), ProcessMode::Flash}, log, options),
            RunOutcome::OutputsWritten);
  const Bytes written = testing::readBytes(dir.path() / "fw.elf");
  const testing::ElfFile good = testing::readElf(dir.path() / "fw.elf");
  EXPECT_EQ(good.problems.list(), std::vector<std::string>{});
  ASSERT_EQ(good.segments.size(), 2U);

  const std::uint32_t phoff = written[28] | written[29] << 8U;
  const std::vector<ElfBreak> cases{
      {"its magic", [](Bytes& b) { b[1] = 'e'; }},
      {"not ET_EXEC", [](Bytes& b) { b[16] = 1; }},
      {"a segment that is not read and executed", [phoff](Bytes& b) { b[phoff + 24] = 7; }},
      {"p_memsz beside p_filesz", [phoff](Bytes& b) { ++b[phoff + 20]; }},
      {"a section named apart from its address",
       [](Bytes& b) {
         const auto at =
             std::search(b.begin(), b.end(), std::begin(".sec_"), std::end(".sec_") - 1);
         at[5] = at[5] == '0' ? '1' : '0';
       }},
      {"a byte behind the last table", [](Bytes& b) { b.push_back(0); }},
      {"cut short by a byte", [](Bytes& b) { b.pop_back(); }},
  };
  for (const ElfBreak& each : cases) {
    Bytes broken = written;
    each.change(broken);
    testing::writeBytes(dir.path() / "broken.elf", broken);
    EXPECT_NE(testing::readElf(dir.path() / "broken.elf").problems.list(),
              std::vector<std::string>{})
        << each.what;
  }
}

}  // namespace
}  // namespace drelvik
