// The raw image, ELF, Intel HEX and S-records, each read back and held against the
// model's image and runs.
#include "fuzz/output_checks.hpp"

#include <algorithm>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "tests/support/image_readers.hpp"

namespace drelvik::fuzz {
namespace {

using drelvik::testing::Problems;
using drelvik::testing::Stretch;
using drelvik::testing::readers::kLongestLine;

// The most of the input's name an S0 record carries on a line of kLongestLine.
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

std::string textOf(const std::string& path) {
  const Bytes bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

// Every rule the file broke, as the reader listed them.
void expectNoProblems(const Problems& problems, const char* format) {
  if (problems.list().empty()) return;
  std::string text = std::string(format) + ":";
  for (const std::string& each : problems.list()) text += " " + each + ";";
  fail(text);
}

bool sameBytes(std::span<const std::uint8_t> bytes, const Bytes& image, std::uint64_t imageOffset,
               std::uint64_t count) {
  return bytes.size() == count &&
         std::equal(bytes.begin(), bytes.end(),
                    image.begin() + static_cast<std::ptrdiff_t>(imageOffset));
}

// The data a format carries, held against the model's runs in address order.
void checkStretches(const std::vector<Stretch>& stretches, const Written& written,
                    const char* format) {
  const std::string what = std::string(format) + ": ";
  const std::vector<DataRun>& runs = written.runs;
  if (stretches.size() != runs.size()) {
    fail(what + std::to_string(stretches.size()) + " stretches of data at their addresses, the " +
         "model has " + std::to_string(runs.size()) + " runs");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Stretch& stretch = stretches[i];
    const DataRun& run = runs[i];
    if (stretch.address != run.address || stretch.bytes.size() != run.length) {
      fail(what + "data at " + std::to_string(stretch.address) + " (" +
           std::to_string(stretch.bytes.size()) + " bytes), the model's run " + std::to_string(i) +
           " is at " + std::to_string(run.address) + " (" + std::to_string(run.length) + " bytes)");
    }
    if (!sameBytes(stretch.bytes, written.image, run.imageOffset, run.length))
      fail(what + "data bytes differ from the model's image");
  }
}

void checkRaw(const Written& written) {
  const Bytes bytes = readFile(written.path);
  check(bytes.size() == written.image.size(), "image length must equal the \"Extracted\" figure");
  check(bytes == written.image, "image bytes differ from the model's layout");
}

void checkElf(const Written& written) {
  const testing::ElfFile elf = testing::readElf(written.path);
  expectNoProblems(elf.problems, "ELF");
  check(elf.bigEndian == (written.choice.target.byteOrder == ByteOrder::Big),
        "ELF: EI_DATA is not the byte order asked for");
  check(elf.machine == written.choice.target.machine,
        "ELF: e_machine is not the machine asked for");
  check(elf.entry == written.origin.value_or(0), "ELF: the entry is not the first block's address");
  checkStretches(elf.stretches, written, "ELF");
}

// The reader must refuse the output with one checksum wrong, the first record's: a
// reader that would not could not tell a writer's wrong checksum either.
template <typename Read>
void expectWrongChecksumRefused(std::string text, Read read, const char* format) {
  const std::size_t end = text.find('\n');
  if (end == std::string::npos || end < 2) return;
  char& digit = text[end - 1];
  digit = digit == '0' ? '1' : '0';
  if (read(text).problems.list().empty())
    fail(std::string(format) + ": the reader takes a record whose checksum is wrong");
}

// A text format's file read back: no rule broken, a wrong checksum refused, and its
// data the model's runs.
template <typename Read>
auto readText(const Written& written, Read read, const char* format) {
  const std::string text = textOf(written.path);
  auto file = read(text);
  expectNoProblems(file.problems, format);
  expectWrongChecksumRefused(text, read, format);
  checkStretches(file.stretches, written, format);
  return file;
}

void checkIntelHex(const Written& written) {
  const testing::IntelHexFile hex = readText(written, testing::readIntelHex, "Intel HEX");
  check(hex.start == written.origin,
        "Intel HEX: the start address is not the first block's address");
}

void checkSRecords(const Written& written) {
  const testing::SRecordFile records = readText(written, testing::readSRecords, "S-records");
  check(records.start == written.origin.value_or(0),
        "S-records: S7 is not the first block's address");
  check(records.header == s0Name(written.choice.inputName),
        "S-records: S0 does not carry the input's name");
}

struct FormatCheck {
  ImageFormat format;
  OutputCheck check;
};

constexpr FormatCheck kFormatChecks[] = {
    {ImageFormat::Raw, checkRaw},
    {ImageFormat::Elf, checkElf},
    {ImageFormat::IntelHex, checkIntelHex},
    {ImageFormat::SRecord, checkSRecords},
};

}  // namespace

OutputCheck outputCheckOf(ImageFormat format) {
  const auto* row =
      std::find_if(std::begin(kFormatChecks), std::end(kFormatChecks),
                   [format](const FormatCheck& each) { return each.format == format; });
  return row == std::end(kFormatChecks) ? nullptr : row->check;
}

}  // namespace drelvik::fuzz
