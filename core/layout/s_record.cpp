// S-records.
#include "core/layout/s_record.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace drelvik {
namespace {

// The most of the name an S0 record carries: "S0", the count, a 2-byte
// address and the checksum take 10 characters, and every line stays within the
// 78 that loaders with 80-character buffers take.
constexpr std::size_t kMaxHeaderBytes = (kLongestRecordLine - 10) / 2;
// "S3", the count, a 4-byte address, the data and the checksum.
static_assert(2 + 2 + 8 + 2 * kRecordBytes + 2 <= kLongestRecordLine);

// The name cut to `most` bytes, at the start of a UTF-8 character: a character
// cut in two would be no name. (A UTF-8 character is at most 4 bytes, so a
// name that is not UTF-8 loses at most 3 more.)
std::string_view headerName(std::string_view name, std::size_t most) {
  if (name.size() <= most) return name;
  std::size_t cut = most;
  for (int back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U; ++back)
    --cut;
  return name.substr(0, cut);
}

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

class SRecordWriter final : public RecordCutter<SRecordWriter> {
 public:
  SRecordWriter(OutputFile& output, std::string_view name)
      : RecordCutter(false), text_(output), header_(headerName(name, kMaxHeaderBytes)) {
    putHeader();
  }

  void record(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
    putRecord(text_, '3', address, 4, {bytes, count});
    ++records_;
  }

  void giveBack(OutputFile& file, std::uint64_t base, std::uint32_t origin) override {
    // The S3 records read back: "S3", the count, 4 bytes of address, the data.
    text_.forEachLine([&](const char* line, std::size_t length) {
      if (length < 14 || line[1] != '3') return;
      std::uint8_t bytes[kRecordBytes];
      const std::size_t count = hexByteAt(line + 2) - 5U;
      std::uint32_t address = 0;
      for (std::size_t i = 0; i < 4; ++i) address = address << 8U | hexByteAt(line + 4 + 2 * i);
      for (std::size_t i = 0; i < count && i < kRecordBytes; ++i)
        bytes[i] = hexByteAt(line + 12 + 2 * i);
      file.writeAt(base + (address - origin), {bytes, count});
    });
    giveBackHeld(file, base, origin);
    text_.startOver();
    records_ = 0;
    putHeader();
  }

  std::uint64_t finish(std::optional<std::uint32_t> origin) override {
    endRun();
    if (records_ <= 0xFFFF) {
      putRecord(text_, '5', static_cast<std::uint32_t>(records_), 2, {});
    } else if (records_ <= 0xFFFFFF) {
      putRecord(text_, '6', static_cast<std::uint32_t>(records_), 3, {});
    }
    putRecord(text_, '7', origin.value_or(0), 4, {});
    return text_.finish();
  }

 private:
  void putHeader() {
    putRecord(text_, '0', 0, 2,
              {reinterpret_cast<const std::uint8_t*>(header_.data()), header_.size()});
  }

  RecordText text_;
  std::string header_;
  std::uint64_t records_ = 0;
};

}  // namespace

std::unique_ptr<RecordWriter> sRecordWriter(OutputFile& output, std::string_view name) {
  return std::make_unique<SRecordWriter>(output, name);
}

}  // namespace drelvik
