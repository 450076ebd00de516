// ELF32 files of the raw image's runs of data.
#include "core/layout/elf_image.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/run_error.hpp"

namespace drelvik {
namespace {

constexpr std::size_t kHeaderSize = kElfDataOffset;
constexpr std::size_t kProgramHeaderSize = 32;
constexpr std::size_t kSectionHeaderSize = 40;
// ".sec_" and the address in 8 hex digits, with the terminating zero.
constexpr std::size_t kSectionNameSize = 14;
constexpr char kNamesHead[] = "\0.shstrtab";  // the empty name, then the table's own
// 11 bytes, as sizeof counts the literal's closing zero, which ends ".shstrtab". That name starts
// at offset 1.
constexpr std::size_t kNamesHeadSize = sizeof kNamesHead;

// Counts past these go to section 0: ELF's extended numbering.
constexpr std::uint32_t kProgramHeadersInSection = 0xFFFF;  // PN_XNUM
constexpr std::uint32_t kSectionsInSection = 0xFF00;        // SHN_LORESERVE
constexpr std::uint16_t kIndexInSection = 0xFFFF;           // SHN_XINDEX

// Flash is read and executed in place, never written: its segments and
// sections say so.
constexpr std::uint32_t kLoad = 1;         // PT_LOAD
constexpr std::uint32_t kReadRun = 5;      // PF_R | PF_X
constexpr std::uint32_t kProgBits = 1;     // SHT_PROGBITS
constexpr std::uint32_t kStringTable = 3;  // SHT_STRTAB
constexpr std::uint32_t kAllocRun = 6;     // SHF_ALLOC | SHF_EXECINSTR

constexpr std::uint8_t kLittleEndian = 1;  // ELFDATA2LSB
constexpr std::uint8_t kBigEndian = 2;     // ELFDATA2MSB

// 53 becomes 56, and 56 stays 56.
std::uint64_t alignedTo4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

// Fields in the target's byte order, written one after another.
template <std::size_t N>
class Fields {
 public:
  explicit Fields(ByteOrder order) : big_(order == ByteOrder::Big) {}
  Fields& u8(std::uint8_t value) { return put(value, 1); }
  Fields& u16(std::uint64_t value) { return put(value, 2); }
  Fields& u32(std::uint64_t value) { return put(value, 4); }
  // A view into this object, valid only while it lives.
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), used_}; }

 private:
  // Writes the low `width` bytes and drops higher ones: u16(0x1234) gives 12 34 in big-endian
  // order and 34 12 in little-endian. Nothing checks the room left, so N must cover every field
  // put in.
  Fields& put(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (big_ ? width - 1 - i : i);
      bytes_[used_++] = static_cast<std::uint8_t>(value >> shift);
    }
    return *this;
  }
  bool big_;
  std::array<std::uint8_t, N> bytes_{};
  std::size_t used_ = 0;
};

}  // namespace

// Known names are tried first, matched exactly. Anything else must be a whole number, decimal or
// with 0x, and then the byte order is little-endian.
std::optional<ElfTarget> elfMachineNamed(std::string_view name) {
  for (const ElfMachine& machine : kElfMachines) {
    if (name == machine.name) return machine.target;
  }
  int base = 10;
  if (name.starts_with("0x") || name.starts_with("0X")) {
    name.remove_prefix(2);
    base = 16;
  }
  std::uint16_t number = 0;
  const char* const end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data(), end, number, base);
  // Turns away a bare "0x", trailing characters as in "40x", and numbers past 16 bits such as
  // 70000.
  if (name.empty() || error != std::errc() || stop != end) return std::nullopt;
  return ElfTarget{number, ByteOrder::Little};
}

std::string elfMachineList() {
  std::string list;
  for (const ElfMachine& machine : kElfMachines)
    list += (list.empty() ? "" : ", ") + std::string(machine.name);
  return list;
}

std::optional<ElfTables> elfTablesFor(std::uint64_t dataBytes, std::uint64_t runs) {
  ElfTables tables{};
  tables.programHeaders = alignedTo4(kElfDataOffset + dataBytes);
  tables.names = tables.programHeaders + std::max<std::uint64_t>(runs, 1) * kProgramHeaderSize;
  tables.namesSize = kNamesHeadSize + runs * kSectionNameSize;
  tables.sectionHeaders = alignedTo4(tables.names + tables.namesSize);
  tables.end = tables.sectionHeaders + (runs + 2) * kSectionHeaderSize;
  if (tables.end > 0xFFFFFFFFU) return std::nullopt;
  return tables;
}

std::uint64_t writeElfTables(OutputFile& output, const RawImage& image,
                             std::optional<std::uint32_t> origin, const ElfTarget& target) {
  const ByteOrder order = target.byteOrder;
  const std::uint32_t start = origin.value_or(0);
  std::uint64_t runs = 0;
  image.forEachRun(start, [&runs](const DataRun&) { ++runs; });
  const std::optional<ElfTables> found = elfTablesFor(image.dataBytes(), runs);
  if (!found) {
    throw RunError(fileErrorText("Cannot write file", output.path(),
                                 "The image has too many runs of data for an ELF32 file"));
  }
  const ElfTables& tables = *found;
  const std::uint64_t sections = runs + 2;  // the null section, the runs, the names
  const std::uint64_t namesIndex = runs + 1;

  std::uint64_t at = tables.programHeaders;
  image.forEachPlacedRun(start, [&](const DataRun& run, std::uint64_t offset) {
    Fields<kProgramHeaderSize> entry(order);
    entry.u32(kLoad).u32(offset).u32(run.address).u32(run.address);
    entry.u32(run.length).u32(run.length).u32(kReadRun).u32(1);
    output.writeAt(at, entry.bytes());
    at += kProgramHeaderSize;
  });
  if (runs == 0) {
    static constexpr std::array<std::uint8_t, kProgramHeaderSize> kUnused{};  // PT_NULL
    output.writeAt(at, kUnused);
    at += kProgramHeaderSize;
  }

  output.writeAt(at, {reinterpret_cast<const std::uint8_t*>(kNamesHead), kNamesHeadSize});
  at += kNamesHeadSize;
  image.forEachRun(start, [&](const DataRun& run) {
    std::array<char, kSectionNameSize> name{'.', 's', 'e', 'c', '_'};
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) name[5 + i] = kDigits[(run.address >> (28 - 4 * i)) & 0xFU];
    output.writeAt(at, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    at += kSectionNameSize;
  });

  at = tables.sectionHeaders;
  Fields<kSectionHeaderSize> null(order);
  null.u32(0).u32(0).u32(0).u32(0).u32(0);
  null.u32(sections >= kSectionsInSection ? sections : 0);
  null.u32(namesIndex >= kSectionsInSection ? namesIndex : 0);
  null.u32(runs >= kProgramHeadersInSection ? runs : 0);
  null.u32(0).u32(0);
  output.writeAt(at, null.bytes());
  at += kSectionHeaderSize;
  std::uint64_t name = kNamesHeadSize;
  image.forEachPlacedRun(start, [&](const DataRun& run, std::uint64_t offset) {
    Fields<kSectionHeaderSize> entry(order);
    entry.u32(name).u32(kProgBits).u32(kAllocRun).u32(run.address);
    entry.u32(offset).u32(run.length).u32(0).u32(0).u32(1).u32(0);
    output.writeAt(at, entry.bytes());
    at += kSectionHeaderSize;
    name += kSectionNameSize;
  });
  Fields<kSectionHeaderSize> names(order);
  names.u32(1).u32(kStringTable).u32(0).u32(0).u32(tables.names).u32(tables.namesSize);
  names.u32(0).u32(0).u32(1).u32(0);
  output.writeAt(at, names.bytes());

  Fields<kHeaderSize> header(order);
  header.u8(0x7F).u8('E').u8('L').u8('F');
  // ELFCLASS32, the byte order, version 1, System V
  header.u8(1).u8(order == ByteOrder::Big ? kBigEndian : kLittleEndian).u8(1).u8(0);
  header.u32(0).u32(0);                                 // padding
  header.u16(2).u16(target.machine).u32(1).u32(start);  // ET_EXEC, machine, version, entry
  header.u32(tables.programHeaders).u32(tables.sectionHeaders).u32(0);
  header.u16(kHeaderSize).u16(kProgramHeaderSize);
  header.u16(runs >= kProgramHeadersInSection ? kProgramHeadersInSection
                                              : std::max<std::uint64_t>(runs, 1));
  header.u16(kSectionHeaderSize);
  header.u16(sections >= kSectionsInSection ? 0 : sections);
  header.u16(namesIndex >= kSectionsInSection ? kIndexInSection : namesIndex);
  output.writeAt(0, header.bytes());
  return tables.end;
}

}  // namespace drelvik
