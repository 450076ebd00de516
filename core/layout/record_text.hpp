// What the text formats (Intel HEX, S-record) share: the image's data cut into
// records as the layout streams them, or read back from the scratch file it
// was laid out in, and the records' text gathered into large writes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/run_error.hpp"
#include "core/base/run_report.hpp"
#include "core/files/file_io.hpp"
#include "core/files/run_outputs.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik {

// Data bytes per record, as most loaders and programmers take them.
inline constexpr std::size_t kRecordBytes = 32;
// The longest line either format writes, without its LF: what loaders with
// 80-character buffers take. (An S3 record of kRecordBytes is exactly this long.)
inline constexpr std::size_t kLongestRecordLine = 78;

// Lines of text written one after another to an output.
class RecordText {
 public:
  explicit RecordText(OutputFile& output) : output_(output), text_(new char[kCapacity]) {}

  // Room for a line of up to `count` characters; `used` says how many it took.
  char* room(std::size_t count) {
    if (count > kCapacity - used_) flush();
    return text_.get() + used_;
  }
  void used(std::size_t count) { used_ += count; }
  // Writes what is gathered; returns how many characters went out in all.
  std::uint64_t finish() {
    flush();
    return written_;
  }
  // Calls `each(line, length)` for every line written so far, without its LF,
  // read back from the output.
  template <typename Each>
  void forEachLine(Each&& each) {
    flush();
    const std::unique_ptr<char[]> back(new char[kCapacity]);
    std::size_t kept = 0;  // the start of a line that the last read cut
    for (std::uint64_t at = 0; at < written_;) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(written_ - at, kCapacity - kept));
      if (output_.readBack(at, reinterpret_cast<std::uint8_t*>(back.get()) + kept, want) != want)
        return;  // the output failed: its commit reports it
      at += want;
      const std::size_t end = kept + want;
      std::size_t line = 0;
      for (std::size_t i = 0; i < end; ++i) {
        if (back[i] != '\n') continue;
        each(back.get() + line, i - line);
        line = i + 1;
      }
      kept = end - line;
      std::memmove(back.get(), back.get() + line, kept);
    }
  }
  // Drops every line written: the output is empty again.
  void startOver() {
    output_.startOver();
    used_ = 0;
    written_ = 0;
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20U;
  void flush() {
    output_.writeAt(written_, {reinterpret_cast<const std::uint8_t*>(text_.get()), used_});
    written_ += used_;
    used_ = 0;
  }

  OutputFile& output_;
  std::unique_ptr<char[]> text_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

// Two hex digits, upper case, as both formats write them.
inline char* putHexByte(char* at, std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  at[0] = kDigits[value >> 4U];
  at[1] = kDigits[value & 0xFU];
  return at + 2;
}

// The hex digits of `count` bytes, as putHexByte writes them one by one; returns
// the end. The records' data is most of the text, so with SSE2 sixteen bytes
// become their 32 digits at once, and on little-endian machines four bytes
// their eight digits in a 64-bit word.
inline char* putHexBytes(char* at, const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(sixteen, 4), nibble);
    const __m128i low = _mm_and_si128(sixteen, nibble);
    // '0' + n, and 7 more for the letters.
    const auto digits = [](__m128i n) {
      const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(7));
      return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
    };
    // Byte k's high nibble to character 2k, its low nibble to character 2k + 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), digits(_mm_unpackhi_epi8(high, low)));
    at += 32;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) {
      std::uint32_t four = 0;
      std::memcpy(&four, bytes + i, 4);
      // Byte k to bits 16k..16k+7, then its high nibble to character 2k, its
      // low nibble to character 2k + 1.
      std::uint64_t spread = (four | std::uint64_t{four} << 16U) & 0x0000FFFF0000FFFFU;
      spread = (spread | spread << 8U) & 0x00FF00FF00FF00FFU;
      const std::uint64_t nibbles =
          ((spread >> 4U) & 0x000F000F000F000FU) | ((spread & 0x000F000F000F000FU) << 8U);
      // '0' + n, and 7 more for the letters (n > 9: n + 6 carries into bit 4).
      const std::uint64_t letters = ((nibbles + 0x0606060606060606U) >> 4U) & 0x0101010101010101U;
      const std::uint64_t digits = nibbles + 0x3030303030303030U + letters * 7U;
      std::memcpy(at, &digits, 8);
      at += 8;
    }
  }
  for (; i < count; ++i) at = putHexByte(at, bytes[i]);
  return at;
}

// The byte of two hex digits as putHexByte writes them.
inline std::uint8_t hexByteAt(const char* at) {
  const auto digit = [](char c) {
    return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
  };
  return static_cast<std::uint8_t>(digit(at[0]) << 4U | digit(at[1]));
}

// The sum of `count` bytes, for the records' checksums.
inline unsigned byteSum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    // Each half's eight bytes summed into its low 16 bits.
    const __m128i halves = _mm_sad_epu8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), _mm_setzero_si128());
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(halves)) +
           static_cast<unsigned>(_mm_extract_epi16(halves, 4));
  }
#endif
  for (; i < count; ++i) sum += bytes[i];
  return sum;
}

// Calls `each(address, bytes, count)` for the image's data in address order, in
// records of at most kRecordBytes that never pass the end of a run and, with
// `pages`, never cross a 64 KiB boundary. The bytes are read back from
// `scratch`, where the image was laid out.
template <typename Each>
void forEachRecord(OutputFile& scratch, const RawImage& image, std::uint32_t origin,
                   ProgressTicker& progress, bool pages, Each&& each) {
  static constexpr std::size_t kWindow = std::size_t{256} << 10U;
  std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[kWindow]);
  image.forEachRun(origin, [&](const DataRun& run) {
    std::uint64_t done = 0;
    while (done < run.length) {
      progress.beat();
      // A window of the run's bytes, whole records only but at its end.
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(run.length - done, kWindow));
      if (scratch.readBack(image.base() + run.imageOffset + done, window.get(), want) != want) {
        scratch.throwIfFailed();
        throw RunError(
            fileErrorText("Cannot write file", scratch.path(), "The image could not be read back"));
      }
      std::size_t at = 0;
      while (at < want) {
        const auto address = static_cast<std::uint32_t>(run.address + done + at);
        std::size_t count = std::min(kRecordBytes, want - at);
        if (pages) count = std::min<std::size_t>(count, 0x10000U - (address & 0xFFFFU));
        // A short record at the end of a full window may have been cut by it:
        // the next window starts with it, read whole.
        if (want == kWindow && at + count == want && count < kRecordBytes) break;
        each(address, window.get() + at, count);
        at += count;
      }
      done += at;
    }
  });
}

// A text format's writer: it takes the image's data as a layout streams them,
// or the whole image at once from its scratch file.
class RecordWriter : public ImageStream {
 public:
  virtual ~RecordWriter() = default;
  // The image, laid out in `scratch`, after a layout that went back.
  virtual void writeImage(OutputFile& scratch, const RawImage& image, std::uint32_t origin,
                          ProgressTicker& progress) = 0;
  // Writes the closing records; returns the bytes written in all.
  virtual std::uint64_t finish(std::optional<std::uint32_t> origin) = 0;
};

// Cuts the data a layout streams into records as forEachRecord does: of
// kRecordBytes from the start of each run, shorter only at its end and, with
// `pages`, at a 64 KiB boundary. `Format` writes each with its
// record(address, bytes, count).
template <typename Format>
class RecordCutter : public RecordWriter {
 public:
  explicit RecordCutter(bool pages) : pages_(pages) {}

  void data(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) override {
    if (held_ > 0) {
      const std::size_t take = std::min(count, lengthAt(heldAddress_) - held_);
      std::memcpy(heldBytes_ + held_, bytes, take);
      held_ += take;
      if (held_ < lengthAt(heldAddress_)) return;
      format().record(heldAddress_, heldBytes_, held_);
      held_ = 0;
      address += static_cast<std::uint32_t>(take);
      bytes += take;
      count -= take;
    }
    for (std::size_t length = lengthAt(address); count >= length; length = lengthAt(address)) {
      format().record(address, bytes, length);
      address += static_cast<std::uint32_t>(length);
      bytes += length;
      count -= length;
    }
    if (count > 0) {
      std::memcpy(heldBytes_, bytes, count);
      held_ = count;
      heldAddress_ = address;
    }
  }
  void endRun() override {
    if (held_ == 0) return;
    format().record(heldAddress_, heldBytes_, held_);
    held_ = 0;
  }
  void writeImage(OutputFile& scratch, const RawImage& image, std::uint32_t origin,
                  ProgressTicker& progress) override {
    forEachRecord(scratch, image, origin, progress, pages_,
                  [this](std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
                    format().record(address, bytes, count);
                  });
  }

 protected:
  // The bytes of a record not yet written go to `file`, as giveBack() says.
  void giveBackHeld(OutputFile& file, std::uint64_t base, std::uint32_t origin) {
    if (held_ > 0) file.writeAt(base + (heldAddress_ - origin), {heldBytes_, held_});
    held_ = 0;
  }

 private:
  Format& format() { return static_cast<Format&>(*this); }
  std::size_t lengthAt(std::uint32_t address) const {
    return pages_ ? std::min<std::size_t>(kRecordBytes, 0x10000U - (address & 0xFFFFU))
                  : kRecordBytes;
  }

  bool pages_;
  std::size_t held_ = 0;
  std::uint32_t heldAddress_ = 0;
  std::uint8_t heldBytes_[kRecordBytes] = {};
};

}  // namespace drelvik
