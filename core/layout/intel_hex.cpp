// Intel HEX records.
#include "core/layout/intel_hex.hpp"

#include <span>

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

class IntelHexWriter final : public RecordCutter<IntelHexWriter> {
 public:
  explicit IntelHexWriter(OutputFile& output) : RecordCutter(true), text_(output) {}

  void record(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
    const auto high = static_cast<std::uint16_t>(address >> 16U);
    if (upper_ != high) {
      std::uint8_t field[2];
      putBigEndian(field, high, 2);
      putRecord(text_, kLinearAddress, 0, field);
      upper_ = high;
    }
    putRecord(text_, kData, static_cast<std::uint16_t>(address), {bytes, count});
  }

  void giveBack(OutputFile& file, std::uint64_t base, std::uint32_t origin) override {
    // The data records read back, each at the address the 04 record before it set.
    std::uint32_t upper = 0;
    text_.forEachLine([&](const char* line, std::size_t length) {
      if (length < 11) return;
      std::uint8_t bytes[kRecordBytes];
      const std::uint8_t count = hexByteAt(line + 1);
      for (std::size_t i = 0; i < count && 2 * i + 11 < length; ++i)
        bytes[i] = hexByteAt(line + 9 + 2 * i);
      const std::uint32_t low = std::uint32_t{hexByteAt(line + 3)} << 8U | hexByteAt(line + 5);
      switch (hexByteAt(line + 7)) {
        case kLinearAddress:
          upper = std::uint32_t{bytes[0]} << 24U | std::uint32_t{bytes[1]} << 16U;
          break;
        case kData:
          file.writeAt(base + ((upper | low) - origin), {bytes, count});
          break;
        default:
          break;
      }
    });
    giveBackHeld(file, base, origin);
    text_.startOver();
    upper_.reset();
  }

  std::uint64_t finish(std::optional<std::uint32_t> origin) override {
    endRun();
    if (origin) {
      std::uint8_t field[4];
      putBigEndian(field, *origin, 4);
      putRecord(text_, kStartAddress, 0, field);
    }
    putRecord(text_, kEndOfFile, 0, {});
    return text_.finish();
  }

 private:
  RecordText text_;
  std::optional<std::uint16_t> upper_;
};

}  // namespace

std::unique_ptr<RecordWriter> intelHexWriter(OutputFile& output) {
  return std::make_unique<IntelHexWriter>(output);
}

}  // namespace drelvik
