// Small readers of the flash run's output formats (ELF32, Intel HEX, S-records),
// written from the formats alone and sharing nothing with the writers, so the fuzz
// target can read each output back and hold its data against the model's layout.
// Each reader checks the form of what it reads and returns what the file says, or
// nothing with `error` saying what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drelvik::fuzz {

// Data at consecutive addresses (records that follow one another without a hole
// are joined; a piece never passes 0xFFFFFFFF).
struct Piece {
  std::uint64_t address;
  std::vector<std::uint8_t> bytes;
};

// One loadable segment of an ELF file: where its bytes lie in the file.
struct Segment {
  std::uint32_t address;
  std::uint64_t fileOffset;
  std::uint64_t length;
};

struct ElfContents {
  bool bigEndian = false;
  std::uint16_t machine = 0;
  std::uint32_t entry = 0;
  std::vector<Segment> segments;  // in the order of the program headers
};

// An executable ELF32 file, in either byte order, whose program headers are
// loadable segments (or one unused header when there are none), each mirrored
// by a section named ".sec_" and its address, with ".shstrtab" last; the file
// ends where the last table or segment does.
std::optional<ElfContents> readElf(std::span<const std::uint8_t> file, std::string& error);

struct HexContents {
  std::vector<Piece> pieces;
  std::optional<std::uint32_t> start;  // a start linear address record (05)
};

// Intel HEX with LF line ends, none longer than `maxLine` characters: data (00,
// at most 32 bytes, never across 64 KiB), extended linear address (04), start
// linear address (05) and end of file (01), the last line.
std::optional<HexContents> readIntelHex(std::string_view text, std::size_t maxLine,
                                        std::string& error);

struct SRecordContents {
  std::string header;  // the S0 record's data
  std::vector<Piece> pieces;
  std::uint32_t start = 0;  // the S7 record's address
};

// S-records with LF line ends, none longer than `maxLine` characters: S0 first,
// S3 data records (at most 32 bytes), S5 or S6 counting them when present, S7 last.
std::optional<SRecordContents> readSRecords(std::string_view text, std::size_t maxLine,
                                            std::string& error);

}  // namespace drelvik::fuzz
