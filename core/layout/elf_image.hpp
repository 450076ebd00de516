// ELF: the raw image inside an ELF32 file, one loadable segment and one section
// per run of data, so that a disassembler or loader finds each at its address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/file_io.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik {

// Where the image lies in the file: image byte k is file byte kElfImageOffset + k.
// The ELF header stands in front of it, the tables behind it.
inline constexpr std::uint64_t kElfImageOffset = 0x1000;

struct ElfMachine {
  const char* name;
  std::uint16_t number;  // e_machine
};

// The names --machine knows, beside plain numbers.
inline constexpr ElfMachine kElfMachines[] = {
    {"none", 0},     {"sparc", 2},   {"i386", 3},         {"m68k", 4},     {"mips", 8},
    {"ppc", 20},     {"arm", 40},    {"sh", 42},          {"tricore", 44}, {"arc", 45},
    {"h8300", 46},   {"avr", 83},    {"v850", 87},        {"m32r", 88},    {"xtensa", 94},
    {"msp430", 105}, {"nios2", 113}, {"microblaze", 189}, {"riscv", 243},
};

// A machine by name, or by number (decimal, or hex behind "0x"), as --machine
// takes it.
std::optional<std::uint16_t> elfMachineNamed(std::string_view name);
// The names, comma-separated, for the texts that list them.
std::string elfMachineList();

// Writes the ELF header and, behind `image` (laid out in `output` from
// kElfImageOffset on), its program headers, section names and section headers.
// Returns the file's length. Raises RunError when the tables would pass the
// 4 GiB an ELF32 file can address.
std::uint64_t writeElfTables(OutputFile& output, const RawImage& image,
                             std::optional<std::uint32_t> origin, std::uint16_t machine);

// Where the tables of an image of `imageSize` bytes and `runs` runs go; none
// when they would pass what ELF32's offsets reach.
struct ElfTables {
  std::uint64_t programHeaders;
  std::uint64_t names;
  std::uint64_t namesSize;
  std::uint64_t sectionHeaders;
  std::uint64_t end;
};
std::optional<ElfTables> elfTablesFor(std::uint64_t imageSize, std::uint64_t runs);

}  // namespace drelvik
