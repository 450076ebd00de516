// ELF: the raw image's runs of data inside an ELF32 file, one loadable segment
// and one section per run, so that a disassembler or loader finds each at its
// address. The file holds the header, the runs' bytes back to back and the
// tables, and nothing else: a hole in the image takes no room in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/run_types.hpp"
#include "core/files/file_io.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik {

// Where the data lie in the file: right behind the 52-byte ELF header, run
// after run in image order (the image laid out Packed from here). The tables
// stand behind the data.
inline constexpr std::uint64_t kElfDataOffset = 52;

// What an ELF file says of the machine that runs it.
struct ElfTarget {
  std::uint16_t machine = 0;  // e_machine
  ByteOrder byteOrder = ByteOrder::Little;
};

struct ElfMachine {
  const char* name;
  ElfTarget target;
};

// The names --machine knows, beside plain numbers, as the targets' toolchains
// name them: a machine built either way has a name for each byte order.
inline constexpr ElfMachine kElfMachines[] = {
    {"none", {0, ByteOrder::Little}},
    {"sparc", {2, ByteOrder::Big}},
    {"i386", {3, ByteOrder::Little}},
    {"m68k", {4, ByteOrder::Big}},
    {"mips", {8, ByteOrder::Big}},
    {"mipsel", {8, ByteOrder::Little}},
    {"ppc", {20, ByteOrder::Big}},
    {"ppcle", {20, ByteOrder::Little}},
    {"s390", {22, ByteOrder::Big}},
    {"arm", {40, ByteOrder::Little}},
    {"armeb", {40, ByteOrder::Big}},
    {"sh", {42, ByteOrder::Big}},
    {"shl", {42, ByteOrder::Little}},
    {"tricore", {44, ByteOrder::Little}},
    {"h8300", {46, ByteOrder::Big}},
    {"avr", {83, ByteOrder::Little}},
    {"v850", {87, ByteOrder::Little}},
    {"m32r", {88, ByteOrder::Big}},
    {"m32rle", {88, ByteOrder::Little}},
    {"arc", {93, ByteOrder::Little}},  // ARCompact (ARC600, ARC700)
    {"arceb", {93, ByteOrder::Big}},
    {"xtensa", {94, ByteOrder::Little}},
    {"msp430", {105, ByteOrder::Little}},
    {"nios2", {113, ByteOrder::Little}},
    {"microblaze", {189, ByteOrder::Big}},
    {"microblazeel", {189, ByteOrder::Little}},
    {"arcv2", {195, ByteOrder::Little}},  // ARCv2 (ARC EM, HS)
    {"riscv", {243, ByteOrder::Little}},
};

// A machine by name, or by number (decimal, or hex behind "0x"), as --machine
// takes it; a number stands for a little-endian machine.
std::optional<ElfTarget> elfMachineNamed(std::string_view name);
// The names, comma-separated, for the texts that list them.
std::string elfMachineList();

// Writes the ELF header and, behind the data of `image` (laid out Packed in
// `output` from kElfDataOffset on, its layout finished), its program headers,
// section names and section headers, every field in the target's byte order.
// An image without data gets one unused program header (PT_NULL): an executable
// has a program header table, even an empty one. Returns the file's length.
// Raises RunError when the tables would pass the 4 GiB an ELF32 file can address.
std::uint64_t writeElfTables(OutputFile& output, const RawImage& image,
                             std::optional<std::uint32_t> origin, const ElfTarget& target);

// Where the tables of an image of `dataBytes` bytes of data in `runs` runs go;
// none when they would pass what ELF32's offsets reach. Every run has a program
// header, and an image without runs one all the same. Each table starts on a
// multiple of 4, as ELF32's fields are aligned; the file ends with the last.
struct ElfTables {
  std::uint64_t programHeaders;
  std::uint64_t names;
  std::uint64_t namesSize;
  std::uint64_t sectionHeaders;
  std::uint64_t end;
};
std::optional<ElfTables> elfTablesFor(std::uint64_t dataBytes, std::uint64_t runs);

}  // namespace drelvik
