// S-records.
#include "core/layout/s_record.hpp"

#include <algorithm>
#include <span>

#include "core/layout/record_text.hpp"

namespace drelvik {
namespace {

// The most data an S0 record holds: its count byte covers a 2-byte address,
// the data and the checksum.
constexpr std::size_t kMaxHeaderBytes = 0xFF - 3;

// "S" type, count, address of `addressBytes` bytes, data, checksum (the ones'
// complement of the sum of count, address and data).
void putRecord(RecordText& text, char type, std::uint32_t address, int addressBytes,
               std::span<const std::uint8_t> data) {
  char* const line = text.room(9 + 2 * (static_cast<std::size_t>(addressBytes) + data.size()));
  const auto count =
      static_cast<std::uint8_t>(static_cast<std::size_t>(addressBytes) + data.size() + 1);
  unsigned sum = count;
  char* at = line;
  *at++ = 'S';
  *at++ = type;
  at = putHexByte(at, count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const auto byte = static_cast<std::uint8_t>(address >> (8U * static_cast<unsigned>(i)));
    sum += byte;
    at = putHexByte(at, byte);
  }
  sum += byteSum(data.data(), data.size());
  at = putHexBytes(at, data.data(), data.size());
  at = putHexByte(at, static_cast<std::uint8_t>(~sum & 0xFFU));
  *at++ = '\n';
  text.used(static_cast<std::size_t>(at - line));
}

}  // namespace

std::uint64_t writeSRecords(OutputFile& output, OutputFile& scratch, const RawImage& image,
                            std::optional<std::uint32_t> origin, std::string_view name,
                            ProgressTicker& progress) {
  RecordText text(output);
  const std::string_view header = name.substr(0, std::min(name.size(), kMaxHeaderBytes));
  putRecord(text, '0', 0, 2, {reinterpret_cast<const std::uint8_t*>(header.data()), header.size()});
  std::uint64_t records = 0;
  forEachRecord(scratch, image, origin.value_or(0), progress, false,
                [&](std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
                  putRecord(text, '3', address, 4, {bytes, count});
                  ++records;
                });
  if (records <= 0xFFFF) {
    putRecord(text, '5', static_cast<std::uint32_t>(records), 2, {});
  } else if (records <= 0xFFFFFF) {
    putRecord(text, '6', static_cast<std::uint32_t>(records), 3, {});
  }
  putRecord(text, '7', origin.value_or(0), 4, {});
  return text.finish();
}

}  // namespace drelvik
