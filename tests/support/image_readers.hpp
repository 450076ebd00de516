// The one set of readers of the files a flash image is written as (ELF32, Intel HEX,
// S-records), for the tests and the fuzz target alike: written from the formats' own
// rules and the form drelvik gives them, sharing nothing with the writers, each reads
// back the stretches of data at their addresses and lists every rule a file breaks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

// Bytes at consecutive addresses. The address is kept wide, so that a stretch
// that would pass 0xFFFFFFFF shows as one that ends beyond 2^32.
struct Stretch {
  std::uint64_t address = 0;
  Bytes bytes;
};

// What broke a format's rules, one line each ("line 3: checksum"); at most a
// few dozen, so that a broken writer does not flood the output.
class Problems {
 public:
  void add(std::size_t line, const std::string& what) {
    add("line " + std::to_string(line) + ": " + what);
  }
  void add(const std::string& what) {
    if (list_.size() < 40) list_.push_back(what);
  }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

namespace readers {

inline std::optional<Bytes> hexBytes(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = digits[j];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;  // both formats are written in upper case
      }
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

inline std::uint32_t bigEndian(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = (value << 8U) | bytes.at(i);
  return value;
}

// The longest line the classic loaders take (80-character buffers, with the line end).
inline constexpr std::size_t kLongestLine = 78;

// Lines that end in LF, and whether the text did; a CR is left on its line.
// A line longer than kLongestLine characters is a problem.
inline std::vector<std::string> linesOf(const std::string& text, Problems& problems) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (line.size() > kLongestLine)
      problems.add(lines.size(), "a line of " + std::to_string(line.size()) + " characters");
  }
  if (!text.empty() && text.back() != '\n') problems.add(lines.size(), "no LF at the end");
  return lines;
}

// A record's bytes, from the hex digits behind its first `prefix` characters: a count
// of the bytes behind the first `counted` ones and the checksum, which brings their sum
// to `sum` modulo 256 (0 in Intel HEX, 0xFF in S-records). None, with the problem
// noted, where the digits or the count do not fit; a wrong checksum is noted and the
// record still read.
inline std::optional<Bytes> recordBytes(const std::string& line, std::size_t prefix,
                                        std::size_t counted, unsigned sum, std::size_t n,
                                        Problems& problems) {
  std::optional<Bytes> bytes = hexBytes(std::string_view(line).substr(prefix));
  if (!bytes || bytes->size() < counted + 1 ||
      bytes->size() != std::size_t{(*bytes)[0]} + counted + 1) {
    problems.add(n, "not a record of upper-case hex digits whose count fits: " + line);
    return std::nullopt;
  }
  unsigned total = 0;
  for (const std::uint8_t byte : *bytes) total += byte;
  if ((total & 0xFFU) != sum) problems.add(n, "checksum");
  return bytes;
}

// Adds `bytes` at `address` to the stretches: onto the last one when it ends
// there, else as a new one. Records must come in rising address order.
inline void addData(std::vector<Stretch>& stretches, std::uint64_t address, const Bytes& bytes,
                    std::size_t line, Problems& problems) {
  if (!stretches.empty()) {
    const Stretch& last = stretches.back();
    const std::uint64_t end = last.address + last.bytes.size();
    if (address < end) problems.add(line, "data below the end of earlier data");
    if (address == end) {
      stretches.back().bytes.insert(stretches.back().bytes.end(), bytes.begin(), bytes.end());
      return;
    }
  }
  stretches.push_back({address, bytes});
}

}  // namespace readers

// ---- Intel HEX -----------------------------------------------------------------

struct IntelHexFile {
  std::vector<Stretch> stretches;
  std::optional<std::uint32_t> start;  // the start linear address record (05)
  std::size_t dataRecords = 0;
  Problems problems;
};

// Reads Intel HEX as drelvik writes it: extended linear address records (04)
// only where the upper 16 address bits change and always followed by data, data
// records (00) of 1 to 32 bytes in rising address order that never cross a
// 64 KiB boundary, at most one start linear address record (05) behind the
// data, and the end-of-file record (01) last. Every checksum is verified.
inline IntelHexFile readIntelHex(const std::string& text) {
  IntelHexFile file;
  Problems& problems = file.problems;
  const std::vector<std::string> lines = readers::linesOf(text, problems);
  std::optional<std::uint16_t> upper;
  bool upperUnused = false;  // a 04 record with no data record behind it yet
  bool ended = false;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string& line = lines[n - 1];
    if (ended) problems.add(n, "a record behind the end-of-file record");
    if (line.empty() || line[0] != ':') {
      problems.add(n, "no ':' in front");
      continue;
    }
    const std::optional<Bytes> parsed = readers::recordBytes(line, 1, 4, 0x00, n, problems);
    if (!parsed) continue;
    const Bytes& bytes = *parsed;
    const std::size_t count = bytes[0];
    const std::uint32_t offset = readers::bigEndian(bytes, 1, 2);
    const Bytes data(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(count));
    switch (bytes[3]) {
      case 0x00: {
        if (!upper) problems.add(n, "data before any extended linear address record");
        if (file.start) problems.add(n, "data behind the start address record");
        if (count == 0 || count > 32) problems.add(n, "data record of " + std::to_string(count));
        if (offset + count > 0x10000) problems.add(n, "data record crosses a 64 KiB boundary");
        const std::uint64_t address = (std::uint64_t{upper.value_or(0)} << 16U) + offset;
        readers::addData(file.stretches, address, data, n, problems);
        upperUnused = false;
        ++file.dataRecords;
        break;
      }
      case 0x04: {
        if (count != 2 || offset != 0) problems.add(n, "malformed extended linear address");
        const auto value = static_cast<std::uint16_t>(readers::bigEndian(bytes, 4, 2));
        if (upper == value) problems.add(n, "extended linear address repeats the current one");
        if (upperUnused) problems.add(n, "extended linear address with no data behind it");
        upper = value;
        upperUnused = true;
        break;
      }
      case 0x05:
        if (count != 4 || offset != 0) problems.add(n, "malformed start linear address");
        if (file.start) problems.add(n, "a second start linear address");
        file.start = readers::bigEndian(bytes, 4, 4);
        break;
      case 0x01:
        if (count != 0 || offset != 0) problems.add(n, "malformed end-of-file record");
        ended = true;
        break;
      default:
        problems.add(n, "record type " + std::to_string(bytes[3]));
    }
  }
  if (upperUnused) problems.add(lines.size(), "extended linear address with no data behind it");
  if (!ended) problems.add(lines.size(), "no end-of-file record");
  return file;
}

// ---- S-records -----------------------------------------------------------------

struct SRecordFile {
  std::string header;  // the S0 record's data
  std::vector<Stretch> stretches;
  std::size_t dataRecords = 0;
  std::optional<std::uint32_t> count;  // from the S5 or S6 record
  std::optional<std::uint32_t> start;  // from the S7 record
  Problems problems;
};

namespace readers {

// The address's width in a record of each type, as the format gives it.
inline std::size_t sRecordAddressBytes(char type) {
  switch (type) {
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 2;
  }
}

}  // namespace readers

// Reads S-records as drelvik writes them: an S0 header first, S3 data records
// of 1 to 32 bytes in rising address order, one count record (S5, or S6 past
// 65535 records) behind them that counts them (none only past 0xFFFFFF, which
// neither can count), and the S7 start address last. Every checksum is verified.
inline SRecordFile readSRecords(const std::string& text) {
  using readers::sRecordAddressBytes;
  SRecordFile file;
  Problems& problems = file.problems;
  const std::vector<std::string> lines = readers::linesOf(text, problems);
  bool ended = false;
  bool counted = false;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string& line = lines[n - 1];
    if (ended) problems.add(n, "a record behind the S7 record");
    if (line.size() < 2 || line[0] != 'S') {
      problems.add(n, "no 'S' in front");
      continue;
    }
    const char type = line[1];
    const std::optional<Bytes> parsed = readers::recordBytes(line, 2, 0, 0xFF, n, problems);
    if (!parsed) continue;
    const Bytes& bytes = *parsed;
    const std::size_t addressBytes = sRecordAddressBytes(type);
    if (bytes.size() < 2 + addressBytes) {
      problems.add(n, "too short for its address");
      continue;
    }
    const std::uint32_t address = readers::bigEndian(bytes, 1, addressBytes);
    const Bytes data(bytes.begin() + 1 + static_cast<std::ptrdiff_t>(addressBytes),
                     bytes.end() - 1);
    if ((n == 1) != (type == '0')) problems.add(n, "the S0 header is not (only) the first record");
    switch (type) {
      case '0':
        if (address != 0) problems.add(n, "S0 address");
        file.header.assign(data.begin(), data.end());
        break;
      case '3':
        if (counted) problems.add(n, "data behind the count record");
        if (data.empty() || data.size() > 32)
          problems.add(n, "data record of " + std::to_string(data.size()));
        if (std::uint64_t{address} + data.size() > (std::uint64_t{1} << 32U))
          problems.add(n, "data past 0xFFFFFFFF");
        readers::addData(file.stretches, address, data, n, problems);
        ++file.dataRecords;
        break;
      case '5':
      case '6':
        if (counted) problems.add(n, "a second count record");
        if (!data.empty()) problems.add(n, "data in a count record");
        counted = true;
        file.count = address;
        if ((type == '5') != (address <= 0xFFFF)) problems.add(n, "count in the wrong record");
        break;
      case '7':
        if (!data.empty()) problems.add(n, "data in the S7 record");
        file.start = address;
        ended = true;
        break;
      default:
        problems.add(n, std::string("record type S") + type);
    }
  }
  if (!ended) problems.add(lines.size(), "no S7 record");
  if (file.count && *file.count != file.dataRecords)
    problems.add("the count record counts " + std::to_string(*file.count) + " of " +
                 std::to_string(file.dataRecords) + " data records");
  if (!file.count && file.dataRecords <= 0xFFFFFF) problems.add("no count record");
  return file;
}

// ---- ELF32 -----------------------------------------------------------------------

struct ElfSegment {
  std::uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct ElfSection {
  std::uint32_t nameOffset;  // in the section name table
  std::uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
  std::string name;
};

struct ElfFile {
  bool bigEndian = false;  // EI_DATA: the header's and tables' byte order
  std::uint16_t machine = 0;
  std::uint32_t entry = 0;
  std::vector<ElfSegment> segments;  // PT_LOAD only, in the table's order
  std::vector<ElfSection> sections;  // from index 0, the null section
  std::vector<Stretch> stretches;    // the segments' bytes, one per segment
  std::uint64_t fileSize = 0;
  Problems problems;
};

// Bytes of a file read where asked, so that a file of gigabytes (an image of
// filler that nobody wrote) is never read whole.
class FilePieces {
 public:
  explicit FilePieces(const std::filesystem::path& path)
      : in_(path, std::ios::binary), size_(std::filesystem::file_size(path)) {}
  std::uint64_t size() const { return size_; }
  // The `count` bytes at `offset`; throws std::out_of_range past the end.
  Bytes at(std::uint64_t offset, std::uint64_t count) {
    if (offset > size_ || count > size_ - offset) throw std::out_of_range("past the end");
    Bytes bytes(count);
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (!in_) throw std::out_of_range("cannot read");
    return bytes;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_;
};

namespace readers {

// A stretch of an ELF file that something claims: the header, a table, a segment.
struct Claim {
  std::uint64_t begin, end;
  std::string what;
};

// The file holds what its header, tables and segments claim and nothing else:
// no claims overlap, and the only bytes no one claims are the fewer than 4 that
// bring a table to a multiple of 4.
inline void expectNothingElse(std::vector<Claim> claims, std::uint64_t fileSize,
                              Problems& problems) {
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.begin < b.begin; });
  std::uint64_t at = 0;
  for (const Claim& claim : claims) {
    if (claim.begin < at) {
      problems.add(claim.what + " overlaps what lies before it");
    } else if (claim.begin > at && (claim.begin - at >= 4 || claim.begin % 4 != 0)) {
      problems.add(std::to_string(claim.begin - at) + " bytes of nothing before " + claim.what);
    }
    at = std::max(at, claim.end);
  }
  if (at != fileSize) problems.add(std::to_string(fileSize - at) + " bytes behind the last claim");
}

// Fields of the file's header and tables, in the byte order its header names.
struct ElfFields {
  bool big = false;
  std::uint32_t u16(const Bytes& bytes, std::uint64_t at) const {
    const std::uint32_t first = bytes.at(at);
    const std::uint32_t second = bytes.at(at + 1);
    return big ? (first << 8U) | second : first | (second << 8U);
  }
  std::uint32_t u32(const Bytes& bytes, std::uint64_t at) const {
    const std::uint32_t first = u16(bytes, at);
    const std::uint32_t second = u16(bytes, at + 2);
    return big ? (first << 16U) | second : first | (second << 16U);
  }
};

// Where the header puts the tables, and how many entries they hold.
struct ElfTables {
  std::uint32_t phoff = 0, phnum = 0, shoff = 0, shnum = 0, shstrndx = 0;
};

// The header's fixed fields, its machine and entry; none when it is no ELF header
// or names no section headers.
inline std::optional<ElfTables> readElfHeader(const Bytes& header, ElfFile& file, ElfFields& f) {
  Problems& problems = file.problems;
  if (header.size() < 52 || header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' ||
      header[3] != 'F') {
    problems.add("no ELF header");
    return std::nullopt;
  }
  if (header[4] != 1 || (header[5] != 1 && header[5] != 2) || header[6] != 1)
    problems.add("not ELF32 of a byte order, v1");
  file.bigEndian = f.big = header[5] == 2;
  for (std::size_t i = 7; i < 16; ++i) {
    if (header[i] != 0) problems.add("e_ident padding");
  }
  if (f.u16(header, 16) != 2) problems.add("not ET_EXEC");
  file.machine = static_cast<std::uint16_t>(f.u16(header, 18));
  if (f.u32(header, 20) != 1) problems.add("e_version");
  file.entry = f.u32(header, 24);
  if (f.u32(header, 36) != 0) problems.add("e_flags");
  if (f.u16(header, 40) != 52 || f.u16(header, 42) != 32 || f.u16(header, 46) != 40)
    problems.add("header sizes");
  ElfTables tables{f.u32(header, 28), f.u16(header, 44), f.u32(header, 32), f.u16(header, 48),
                   f.u16(header, 50)};
  if (tables.shoff == 0) {
    problems.add("no section headers");
    return std::nullopt;
  }
  return tables;
}

// Section 0: empty but for the counts that do not fit the header, as ELF's extended
// numbering has it (past 0xFFFF program headers or 0xFF00 sections).
inline void readExtendedCounts(const Bytes& first, ElfTables& tables, const ElfFields& f,
                               Problems& problems) {
  const bool manySections = tables.shnum == 0;
  const bool namesFar = tables.shstrndx == 0xFFFF;
  const bool manySegments = tables.phnum == 0xFFFF;
  if (manySections) tables.shnum = f.u32(first, 20);
  if (namesFar) tables.shstrndx = f.u32(first, 24);
  if (manySegments) tables.phnum = f.u32(first, 28);
  if ((tables.shnum >= 0xFF00) != manySections || (!manySections && f.u32(first, 20) != 0))
    problems.add("section count and its extended form disagree");
  if ((tables.shstrndx >= 0xFF00) != namesFar || (!namesFar && f.u32(first, 24) != 0))
    problems.add("names index and its extended form disagree");
  if ((tables.phnum >= 0xFFFF) != manySegments || (!manySegments && f.u32(first, 28) != 0))
    problems.add("program header count and its extended form disagree");
  for (const std::uint64_t at : {0U, 4U, 8U, 12U, 16U, 32U, 36U}) {
    if (f.u32(first, at) != 0) problems.add("section 0 holds more than the extended counts");
  }
}

// The program headers: PT_LOAD segments of data, each read and executed where it
// lies (p_paddr = p_vaddr, p_memsz = p_filesz, never empty), or one unused header
// (PT_NULL, all zero) in an executable without data.
inline void readSegments(const Bytes& table, std::uint32_t phnum, FilePieces& pieces, ElfFile& file,
                         const ElfFields& f) {
  Problems& problems = file.problems;
  for (std::uint64_t at = 0; at < table.size(); at += 32) {
    const auto field = [&](std::uint64_t offset) { return f.u32(table, at + offset); };
    const ElfSegment segment{field(0),  field(4),  field(8),  field(12),
                             field(16), field(20), field(24), field(28)};
    if (segment.type == 0) {
      if (phnum != 1) problems.add("an unused program header beside segments");
      for (std::uint64_t offset = 4; offset < 32; offset += 4) {
        if (field(offset) != 0) problems.add("an unused program header that is not empty");
      }
      continue;
    }
    if (segment.type != 1) problems.add("a program header neither PT_LOAD nor PT_NULL");
    if (segment.paddr != segment.vaddr || segment.memsz != segment.filesz || segment.filesz == 0 ||
        segment.flags != 5 || segment.align != 1)
      problems.add("a segment that is not a non-empty stretch of data, read and executed");
    if (std::uint64_t{segment.vaddr} + segment.filesz > (std::uint64_t{1} << 32U))
      problems.add("a segment passes 0xFFFFFFFF");
    file.segments.push_back(segment);
    file.stretches.push_back({segment.vaddr, pieces.at(segment.offset, segment.filesz)});
  }
}

// ".sec_0800a000": the name of the section that mirrors the segment at an address.
inline std::string sectionNameOf(std::uint32_t address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = ".sec_";
  for (int shift = 28; shift >= 0; shift -= 4) name += kDigits[(address >> shift) & 0xFU];
  return name;
}

// The sections: the null one, one per segment that mirrors it (PROGBITS, AX, named
// by its address), and the names (.shstrtab) last.
inline void expectSectionsMirrorSegments(const ElfFile& file, std::uint32_t shstrndx,
                                         Problems& problems) {
  const std::vector<ElfSection>& sections = file.sections;
  if (sections.size() != file.segments.size() + 2 || shstrndx + 1 != sections.size()) {
    problems.add("not one section per segment between the null section and the names");
    return;
  }
  if (sections.back().name != ".shstrtab") problems.add("the names' section is not .shstrtab");
  for (std::size_t i = 0; i < file.segments.size(); ++i) {
    const ElfSegment& segment = file.segments[i];
    const ElfSection& section = sections[i + 1];
    if (section.name != sectionNameOf(segment.vaddr) || section.type != 1 || section.flags != 6 ||
        section.addr != segment.vaddr || section.offset != segment.offset ||
        section.size != segment.filesz || section.link != 0 || section.info != 0 ||
        section.addralign != 1 || section.entsize != 0)
      problems.add("section " + section.name + " differs from its segment");
  }
}

// The section headers and their names, read from the names' table; false when there
// is no names' table.
inline bool readSections(const Bytes& table, std::uint32_t shstrndx, FilePieces& pieces,
                         ElfFile& file, const ElfFields& f) {
  for (std::uint64_t at = 0; at < table.size(); at += 40) {
    const auto field = [&](std::uint64_t offset) { return f.u32(table, at + offset); };
    file.sections.push_back({field(0),
                             field(4),
                             field(8),
                             field(12),
                             field(16),
                             field(20),
                             field(24),
                             field(28),
                             field(32),
                             field(36),
                             {}});
  }
  if (shstrndx >= file.sections.size() || file.sections[shstrndx].type != 3) {
    file.problems.add("no section name table");
    return false;
  }
  const ElfSection& names = file.sections[shstrndx];
  const Bytes text = pieces.at(names.offset, names.size);
  if (text.empty() || text.back() != 0) file.problems.add("section names not ended by a zero");
  for (ElfSection& section : file.sections) {
    for (std::uint64_t i = section.nameOffset; text.at(i) != 0; ++i)
      section.name += static_cast<char>(text[i]);
  }
  if (file.sections[0].nameOffset != 0 || file.sections[0].type != 0)
    file.problems.add("section 0 is not null");
  return true;
}

}  // namespace readers

// Reads an ELF32 executable of either byte order as drelvik writes it: its header, its
// program headers and section headers (past 0xFFFF program headers or 0xFF00 sections
// the counts stand in section 0, as ELF's extended numbering has it), the section names
// and each segment's bytes. Checks the header's fixed fields and the numbering, that
// every segment is a stretch of data mirrored by a section named by its address, and
// that the file holds nothing beside its header, tables and segments; where the
// segments lie and what they hold is the caller's to check.
inline ElfFile readElf(const std::filesystem::path& path) {
  ElfFile file;
  Problems& problems = file.problems;
  try {
    FilePieces pieces(path);
    file.fileSize = pieces.size();
    readers::ElfFields f;
    std::optional<readers::ElfTables> tables =
        readers::readElfHeader(pieces.at(0, std::min<std::uint64_t>(52, pieces.size())), file, f);
    if (!tables) return file;
    readers::readExtendedCounts(pieces.at(tables->shoff, 40), *tables, f, problems);
    if (tables->phnum == 0 || tables->phoff == 0)
      problems.add("no program header table in an executable");
    const Bytes programHeaders = pieces.at(tables->phoff, std::uint64_t{tables->phnum} * 32);
    readers::readSegments(programHeaders, tables->phnum, pieces, file, f);
    const Bytes sectionHeaders = pieces.at(tables->shoff, std::uint64_t{tables->shnum} * 40);
    if (!readers::readSections(sectionHeaders, tables->shstrndx, pieces, file, f)) return file;
    readers::expectSectionsMirrorSegments(file, tables->shstrndx, problems);
    const ElfSection& names = file.sections[tables->shstrndx];
    std::vector<readers::Claim> claims{
        {0, 52, "the header"},
        {tables->phoff, tables->phoff + programHeaders.size(), "the program headers"},
        {tables->shoff, tables->shoff + sectionHeaders.size(), "the section headers"},
        {names.offset, names.offset + std::uint64_t{names.size}, "the section names"}};
    for (const ElfSegment& segment : file.segments) {
      claims.push_back({segment.offset, segment.offset + std::uint64_t{segment.filesz},
                        "the segment at 0x" + readers::sectionNameOf(segment.vaddr).substr(5)});
    }
    readers::expectNothingElse(std::move(claims), pieces.size(), problems);
  } catch (const std::out_of_range&) {
    problems.add("a table, a segment or a name passes the end of the file or its table");
  }
  return file;
}

}  // namespace drelvik::testing
