// Intel HEX records.
#include "core/layout/intel_hex.hpp"

#include <span>

#include "core/layout/record_text.hpp"

namespace drelvik {
namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kLinearAddress = 0x04,
  kStartAddress = 0x05
};

// ":" count, address, type, data, checksum (the two's complement of the sum).
static_assert(1 + 2 + 4 + 2 + 2 * kRecordBytes + 2 <= kLongestRecordLine);
// Formats one whole line into the buffer `text` lends. The count field is a single byte, so `data`
// must stay below 256 bytes.
void putRecord(RecordText& text, std::uint8_t type, std::uint16_t address,
               std::span<const std::uint8_t> data) {
  // Twelve characters surround the data digits: colon 1, count 2, address 4, type 2, checksum 2
  // and line feed 1.
  char* const line = text.room(12 + 2 * data.size());
  const auto count = static_cast<std::uint8_t>(data.size());
  const auto high = static_cast<std::uint8_t>(address >> 8U);
  const auto low = static_cast<std::uint8_t>(address);
  unsigned sum = 0U + count + high + low + type;
  char* at = line;
  *at++ = ':';
  at = putHexByte(at, count);
  at = putHexByte(at, high);
  at = putHexByte(at, low);
  at = putHexByte(at, type);
  sum += byteSum(data.data(), data.size());
  at = putHexBytes(at, data.data(), data.size());
  // The end-of-file record sums to 1 and gets FF. A sum whose low byte is 0 gives 0x100, which the
  // cast turns into 00.
  at = putHexByte(at, static_cast<std::uint8_t>(0x100U - (sum & 0xFFU)));
  *at++ = '\n';
  text.used(static_cast<std::size_t>(at - line));
}

// Stores the low `count` bytes of `value`, highest first: 0x08001234 with count 4 gives 08 00 12
// 34.
void putBigEndian(std::uint8_t* bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8U * static_cast<unsigned>(count - 1 - i)));
  }
}

}  // namespace

std::uint64_t writeIntelHex(OutputFile& output, OutputFile& scratch, const RawImage& image,
                            std::optional<std::uint32_t> origin, ProgressTicker& progress) {
  RecordText text(output);
  // Starts empty, which equals no value, so the first data record gets an address record in front
  // even when its upper half is 0.
  std::optional<std::uint16_t> upper;
  forEachRecord(scratch, image, origin.value_or(0), progress, true,
                [&](std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
                  const auto high = static_cast<std::uint16_t>(address >> 16U);
                  if (upper != high) {
                    std::uint8_t field[2];
                    putBigEndian(field, high, 2);
                    putRecord(text, kLinearAddress, 0, field);
                    upper = high;
                  }
                  // The cast keeps the low 16 bits: 0x0801FFE0 goes out as FFE0 under upper half
                  // 0801. One upper half serves the whole record because none crosses a 64 KiB
                  // boundary.
                  putRecord(text, kData, static_cast<std::uint16_t>(address), {bytes, count});
                });
  // Without an origin the addresses above count from 0 and no start record is written.
  if (origin) {
    std::uint8_t field[4];
    putBigEndian(field, *origin, 4);
    putRecord(text, kStartAddress, 0, field);
  }
  // Must stay the last record, as readers stop here; it is written even when the image holds no
  // data.
  putRecord(text, kEndOfFile, 0, {});
  return text.finish();
}

}  // namespace drelvik
