// The fuzz target's own readers of ELF32, Intel HEX and S-records.
#include "fuzz/output_readers.hpp"

#include <algorithm>
#include <utility>

namespace drelvik::fuzz {
namespace {

// A reader's complaint: the text lands in `error` and the reader gives up.
struct Bad {
  // Thrown from any depth of a parse and caught in attempt(), so no parser has to hand an error
  // back through its callers.
  std::string text;
};

// Only the last piece is a candidate for joining, so pieces keep the order of the records. With a
// last piece of 16 bytes at 0x100, data at 0x110 extends it, while data at 0x120 or at 0x0F0 opens
// a new one.
void appendData(std::vector<Piece>& pieces, std::uint64_t address,
                std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (!pieces.empty() && pieces.back().address + pieces.back().bytes.size() == address) {
    pieces.back().bytes.insert(pieces.back().bytes.end(), data.begin(), data.end());
  } else {
    pieces.push_back({address, {data.begin(), data.end()}});
  }
}

// ---- ELF32 -------------------------------------------------------------------

constexpr std::uint64_t kElfHeader = 52;
constexpr std::uint64_t kProgramHeader = 32;
constexpr std::uint64_t kSectionHeader = 40;

// Reads fields in the file's own byte order, with a bounds check on each read. It holds a view and
// no copy, so the file's bytes must outlive it.
class ElfFields {
 public:
  ElfFields(std::span<const std::uint8_t> file, bool big) : file_(file), big_(big) {}

  std::uint32_t u16(std::uint64_t at) const { return field(at, 2); }
  std::uint32_t u32(std::uint64_t at) const { return field(at, 4); }

  // Whether [offset, offset + length) lies in the file.
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    // Subtracting after the first comparison keeps a huge offset or length from wrapping. In a
    // file of 100 bytes, offset 90 with length 20 fails because 20 is more than the 10 left.
    return offset <= file_.size() && length <= file_.size() - offset;
  }

 private:
  std::uint32_t field(std::uint64_t at, unsigned width) const {
    if (!holds(at, width)) throw Bad{"a field lies past the end of the file"};
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const std::uint32_t byte = file_[static_cast<std::size_t>(at + i)];
      // Big-endian gives the first byte the highest shift, little-endian the lowest: bytes 12 34
      // read as 0x1234 or as 0x3412.
      value |= byte << (8U * (big_ ? width - 1 - i : i));
    }
    return value;
  }

  std::span<const std::uint8_t> file_;
  bool big_;
};

// The condition is evaluated before the call, so a check that guards a read must stand in an
// earlier expect() or to the left of && in the same one.
void expect(bool ok, const char* what) {
  if (!ok) throw Bad{what};
}

// The file holds what its header, tables and segments claim, each [begin, end),
// and nothing else: no claims overlap, and the only bytes no one claims are the
// fewer than 4 that bring a table to a multiple of 4.
void expectNothingElse(std::vector<std::pair<std::uint64_t, std::uint64_t>> claims,
                       std::uint64_t fileSize) {
  std::sort(claims.begin(), claims.end());
  std::uint64_t at = 0;
  for (const auto& [begin, end] : claims) {
    expect(begin >= at, "a segment or table overlaps another");
    expect(begin == at || (begin - at < 4 && begin % 4 == 0),
           "bytes that no segment or table claims");
    at = end;
  }
  expect(at == fileSize, "bytes behind the last table or segment");
}

ElfContents parseElf(std::span<const std::uint8_t> file) {
  expect(file.size() >= kElfHeader, "shorter than an ELF header");
  expect(file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F', "ELF magic");
  expect(file[4] == 1, "EI_CLASS is not ELFCLASS32");
  expect(file[5] == 1 || file[5] == 2, "EI_DATA is neither little- nor big-endian");
  expect(file[6] == 1, "EI_VERSION");
  for (std::size_t i = 7; i < 16; ++i) expect(file[i] == 0, "e_ident's OS ABI and padding");

  ElfContents elf;
  elf.bigEndian = file[5] == 2;
  const ElfFields f(file, elf.bigEndian);
  expect(f.u16(16) == 2, "e_type is not ET_EXEC");
  elf.machine = static_cast<std::uint16_t>(f.u16(18));
  expect(f.u32(20) == 1, "e_version");
  elf.entry = f.u32(24);
  const std::uint64_t phoff = f.u32(28);
  const std::uint64_t shoff = f.u32(32);
  expect(f.u32(36) == 0, "e_flags");
  expect(f.u16(40) == kElfHeader, "e_ehsize");
  expect(f.u16(42) == kProgramHeader, "e_phentsize");
  std::uint64_t phnum = f.u16(44);
  expect(f.u16(46) == kSectionHeader, "e_shentsize");
  std::uint64_t shnum = f.u16(48);
  std::uint64_t shstrndx = f.u16(50);

  // Section 0 carries the counts that do not fit the header (extended numbering).
  expect(shoff != 0 && f.holds(shoff, kSectionHeader), "no section 0");
  expect(f.u32(shoff) == 0 && f.u32(shoff + 4) == 0 && f.u32(shoff + 8) == 0 &&
             f.u32(shoff + 12) == 0 && f.u32(shoff + 16) == 0 && f.u32(shoff + 32) == 0 &&
             f.u32(shoff + 36) == 0,
         "section 0 holds more than the extended counts");
  if (shnum == 0)
    shnum = f.u32(shoff + 20);
  else
    expect(f.u32(shoff + 20) == 0, "section 0's sh_size without extended numbering");
  if (shstrndx == 0xFFFF)
    shstrndx = f.u32(shoff + 24);
  else
    expect(f.u32(shoff + 24) == 0, "section 0's sh_link without extended numbering");
  if (phnum == 0xFFFF)
    phnum = f.u32(shoff + 28);
  else
    expect(f.u32(shoff + 28) == 0, "section 0's sh_info without extended numbering");

  expect(phnum > 0 && f.holds(phoff, phnum * kProgramHeader), "no program header table");
  expect(f.holds(shoff, shnum * kSectionHeader), "section headers outside the file");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> claims{
      {0, kElfHeader},
      {phoff, phoff + phnum * kProgramHeader},
      {shoff, shoff + shnum * kSectionHeader}};
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + i * kProgramHeader;
    if (f.u32(at) == 0) {  // PT_NULL: only as the table of a file without data
      expect(phnum == 1, "an unused program header beside others");
      for (std::uint64_t field = 4; field < kProgramHeader; field += 4)
        expect(f.u32(at + field) == 0, "an unused program header that is not empty");
      continue;
    }
    expect(f.u32(at) == 1, "a program header is neither PT_LOAD nor PT_NULL");
    Segment segment{f.u32(at + 8), f.u32(at + 4), f.u32(at + 16)};
    expect(f.u32(at + 12) == segment.address, "p_paddr differs from p_vaddr");
    expect(f.u32(at + 20) == segment.length, "p_memsz differs from p_filesz");
    expect(f.u32(at + 24) == 5, "p_flags are not read and execute");
    expect(f.u32(at + 28) == 1, "p_align");
    expect(segment.length > 0, "an empty segment");
    expect(f.holds(segment.fileOffset, segment.length), "a segment's bytes lie outside the file");
    expect(segment.address + segment.length <= std::uint64_t{1} << 32U,
           "a segment passes 0xFFFFFFFF");
    claims.emplace_back(segment.fileOffset, segment.fileOffset + segment.length);
    elf.segments.push_back(segment);
  }
  const std::uint64_t loads = elf.segments.size();
  expect(shnum == loads + 2, "one section per segment, between the null section and the names");
  expect(shstrndx == shnum - 1, "the names' section is not the last");

  const std::uint64_t names = shoff + shstrndx * kSectionHeader;
  expect(f.u32(names + 4) == 3, "the last section is not SHT_STRTAB");
  const std::uint64_t namesOffset = f.u32(names + 16);
  const std::uint64_t namesSize = f.u32(names + 20);
  expect(namesSize > 0 && f.holds(namesOffset, namesSize), "section names outside the file");
  expect(file[static_cast<std::size_t>(namesOffset + namesSize - 1)] == 0,
         "section names not ended by a zero");
  claims.emplace_back(namesOffset, namesOffset + namesSize);
  const auto nameOf = [&](std::uint64_t header) {
    const std::uint64_t at = f.u32(header);
    expect(at < namesSize, "a section's name lies outside the names");
    const auto* begin = reinterpret_cast<const char*>(file.data() + namesOffset + at);
    return std::string(begin);  // ends inside the table: its last byte is zero
  };
  expect(nameOf(names) == ".shstrtab", "the names' section is not named .shstrtab");

  for (std::uint64_t i = 0; i < loads; ++i) {
    const std::uint64_t at = shoff + (i + 1) * kSectionHeader;
    const Segment& segment = elf.segments[static_cast<std::size_t>(i)];
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = ".sec_";
    for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(segment.address >> shift) & 0xFU];
    expect(nameOf(at) == name, "a section's name does not carry its address");
    expect(f.u32(at + 4) == 1 && f.u32(at + 8) == 6, "a data section is not PROGBITS, AX");
    expect(f.u32(at + 12) == segment.address && f.u32(at + 16) == segment.fileOffset &&
               f.u32(at + 20) == segment.length,
           "a section differs from its segment");
    expect(f.u32(at + 24) == 0 && f.u32(at + 28) == 0 && f.u32(at + 32) == 1 && f.u32(at + 36) == 0,
           "a data section's link, info, alignment or entry size");
  }
  expectNothingElse(std::move(claims), file.size());
  return elf;
}

// ---- Text records ------------------------------------------------------------

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the writers put out
}

// The bytes of a record's hex digits.
std::vector<std::uint8_t> hexBytes(std::string_view digits) {
  expect(digits.size() % 2 == 0, "an odd number of hex digits");
  std::vector<std::uint8_t> bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexDigit(digits[2 * i]);
    const int low = hexDigit(digits[2 * i + 1]);
    // Checked before the two are combined, as -1 marks a character that is no digit.
    expect(high >= 0 && low >= 0, "a character that is not an upper-case hex digit");
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Calls `each(line)` for every LF-ended line; the text must end with one.
template <typename Each>
void forEachLine(std::string_view text, Each&& each) {
  // With a line end as the last character, the search below always finds one. An empty line is
  // passed on as an empty view, for the caller to refuse.
  expect(!text.empty() && text.back() == '\n', "the text does not end with a line end");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    each(text.substr(at, end - at));
    at = end + 1;
  }
}

// The result has room for four bytes; callers pass two to four.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (const std::uint8_t byte : bytes) value = value << 8U | byte;
  return value;
}

unsigned sumOf(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return sum;
}

HexContents parseIntelHex(std::string_view text, std::size_t maxLine) {
  HexContents hex;
  // Empty until the first 04 record, which tells "no upper half yet" from an upper half of zero.
  std::optional<std::uint32_t> upper;
  bool ended = false;
  forEachLine(text, [&](std::string_view line) {
    expect(!ended, "a line behind the end-of-file record");
    expect(line.size() <= maxLine, "a line longer than the most loaders take");
    expect(!line.empty() && line[0] == ':', "a line that does not start with ':'");
    const std::vector<std::uint8_t> record = hexBytes(line.substr(1));
    // The five bytes beyond the data are count, two of offset, type and checksum. The size test
    // comes first so that the subtraction cannot wrap.
    expect(record.size() >= 5 && record[0] == record.size() - 5, "a record's count");
    // The checksum brings the sum of all bytes to a multiple of 256: in :00000001FF, 01 + FF =
    // 0x100.
    expect((sumOf(record) & 0xFFU) == 0, "a record's checksum");
    const std::uint32_t offset = bigEndian({record.data() + 1, 2});
    const std::span<const std::uint8_t> data(record.data() + 4, record.size() - 5);
    switch (record[3]) {
      case 0x00:
        expect(upper.has_value(), "data before any extended linear address");
        expect(!data.empty() && data.size() <= 32, "a data record of 0 or more than 32 bytes");
        // Ending exactly at the boundary is allowed: offset 0xFFF0 takes 16 bytes but not 17.
        expect(offset + data.size() <= 0x10000, "a data record crosses 64 KiB");
        // The offset fits in the low 16 bits, so OR acts as addition: upper 0x0800 and offset
        // 0x0010 give 0x08000010.
        appendData(hex.pieces, std::uint64_t{*upper} << 16U | offset, data);
        break;
      case 0x04:
        expect(offset == 0 && data.size() == 2, "an extended linear address record's form");
        // An empty optional differs from any value, so the first such record passes even when it
        // sets zero.
        expect(upper != bigEndian(data), "an extended linear address that changes nothing");
        upper = bigEndian(data);
        break;
      case 0x05:
        expect(offset == 0 && data.size() == 4, "a start linear address record's form");
        expect(!hex.start, "two start linear address records");
        hex.start = bigEndian(data);
        break;
      case 0x01:
        expect(offset == 0 && data.empty(), "the end-of-file record's form");
        ended = true;
        break;
      default:
        throw Bad{"a record type that is not 00, 01, 04 or 05"};
    }
  });
  expect(ended, "no end-of-file record");
  return hex;
}

// Counts data records while reading, so that a count record can be held against them when it
// arrives.
SRecordContents parseSRecords(std::string_view text, std::size_t maxLine) {
  SRecordContents s;
  std::uint64_t lines = 0;
  std::uint64_t dataRecords = 0;
  bool counted = false;
  bool ended = false;
  forEachLine(text, [&](std::string_view line) {
    expect(!ended, "a line behind the S7 record");
    expect(line.size() <= maxLine, "a line longer than the most loaders take");
    expect(line.size() >= 4 && line[0] == 'S', "a line that does not start with 'S'");
    const char type = line[1];
    const std::vector<std::uint8_t> record = hexBytes(line.substr(2));
    expect(!record.empty() && record[0] == record.size() - 1, "a record's count");
    // The sum including the checksum must end in FF, not 00 as in Intel HEX: S5030003F9 gives 03 +
    // 00 + 03 + F9 = 0xFF.
    expect((sumOf(record) & 0xFFU) == 0xFF, "a record's checksum");
    // Other types, unknown ones included, are cut as if they had a four-byte address; the switch
    // then refuses those it does not know.
    const std::size_t addressBytes = type == '0' || type == '5' ? 2 : type == '6' ? 3 : 4;
    // Count, address and checksum are the least a record can hold; without this the data's length
    // below would wrap.
    expect(record.size() >= 2 + addressBytes, "a record shorter than its address");
    const std::uint32_t address = bigEndian({record.data() + 1, addressBytes});
    const std::span<const std::uint8_t> data(record.data() + 1 + addressBytes,
                                             record.size() - 2 - addressBytes);
    // The increment runs on every line, so the right side is true for the first line alone.
    expect((type == '0') == (lines++ == 0), "S0 is not the first record, and only there");
    switch (type) {
      case '0':
        expect(address == 0, "S0's address");
        s.header.assign(data.begin(), data.end());
        break;
      case '3':
        expect(!counted, "a data record behind the count record");
        expect(!data.empty() && data.size() <= 32, "an S3 record of 0 or more than 32 bytes");
        expect(address + data.size() <= std::uint64_t{1} << 32U, "an S3 record passes 0xFFFFFFFF");
        appendData(s.pieces, address, data);
        ++dataRecords;
        break;
      case '5':
      case '6':
        expect(!counted && data.empty(), "a count record's form");
        // For a count record the address field is the number of S3 records read so far.
        expect(address == dataRecords, "the count record's count");
        expect((type == '6') == (dataRecords > 0xFFFF), "S5 for counts to 65535, S6 beyond");
        counted = true;
        break;
      case '7':
        expect(data.empty(), "S7's form");
        s.start = address;
        ended = true;
        break;
      default:
        throw Bad{"a record type that is not S0, S3, S5, S6 or S7"};
    }
  });
  expect(ended, "no S7 record");
  // A count above 0xFFFFFF does not fit S6's three bytes, so only then may the count record be
  // absent.
  expect(counted || dataRecords > 0xFFFFFF, "no count record");
  return s;
}

// Turns a Bad into an empty result plus its text. Other exceptions pass through, and on success
// `error` keeps whatever it held, so callers must test the result and not the text.
template <typename Parse>
auto attempt(std::string& error, Parse&& parse) -> std::optional<decltype(parse())> {
  try {
    return parse();
  } catch (const Bad& bad) {
    error = bad.text;
    return std::nullopt;
  }
}

}  // namespace

std::optional<ElfContents> readElf(std::span<const std::uint8_t> file, std::string& error) {
  return attempt(error, [&] { return parseElf(file); });
}

std::optional<HexContents> readIntelHex(std::string_view text, std::size_t maxLine,
                                        std::string& error) {
  return attempt(error, [&] { return parseIntelHex(text, maxLine); });
}

std::optional<SRecordContents> readSRecords(std::string_view text, std::size_t maxLine,
                                            std::string& error) {
  return attempt(error, [&] { return parseSRecords(text, maxLine); });
}

}  // namespace drelvik::fuzz
