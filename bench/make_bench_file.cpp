// Writes the large BABE files the benchmark runs on, streamed so that the
// generator itself needs little memory.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 896;

// Writes in place, so the caller must have four bytes at `at`; the header fields at 552 and 744
// lie well inside the 896 bytes.
void putLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Owns the open file from constructor to destructor. A failed open, write or close ends the
// program with status 1, so callers have no results to check.
class Writer {
 public:
  explicit Writer(const char* path) : file_(std::fopen(path, "wb")) {
    if (file_ == nullptr) {
      std::perror(path);
      std::exit(1);
    }
    // The many 4-byte puts are gathered into writes of 1 MiB. setvbuf has to come before any other
    // operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20U);
  }
  ~Writer() {
    // fclose writes out what is still buffered, so a full disk may show up only here.
    if (std::fclose(file_) != 0) {
      std::perror("close");
      std::exit(1);
    }
  }
  void put(const void* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, file_) != count) {
      std::perror("write");
      std::exit(1);
    }
  }
  void putLe(std::uint32_t value) {
    std::array<std::uint8_t, 4> raw{};
    putLe32(raw.data(), value);
    put(raw.data(), raw.size());
  }
  void zeros(std::size_t count) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    // Stops with 1 to 4096 bytes left for the put below: 10000 goes out as 4096, 4096 and 1808. A
    // count of 0 skips the loop and writes nothing.
    for (; count > kZeros.size(); count -= kZeros.size()) put(kZeros.data(), kZeros.size());
    put(kZeros.data(), count);
  }

 private:
  std::FILE* file_;
};

// Family 0x21 gives 20-byte table entries, family 0x20 1-byte ones.
Bytes header(std::uint8_t family) {
  Bytes bytes(kHeaderSize, 0);
  bytes[0] = 0xBA;
  bytes[1] = 0xBE;
  bytes[4] = 0x60;
  bytes[12] = family;
  // The family decides which of the two bytes holds 0x10: byte 10 for 0x20, byte 11 otherwise.
  // What is not set here stays zero.
  bytes[family == 0x20 ? 10 : 11] = 0x10;
  return bytes;
}

// Since 7 and 251 share no factor, the bytes repeat only after 251 steps, out of line with
// power-of-two block sizes. Seed 1 gives 1, 8, 15 and so on.
Bytes pattern(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((seed + i * 7) % 251);
  return bytes;
}

// What writeFlash needs besides the gaps; the family also sets the size of a table entry.
struct Plan {
  std::uint8_t family;
  std::uint32_t blockCount;
  std::uint32_t blockSize;
};

// Blocks of one size at rising addresses; gapAfter(i) bytes of filler follow block i.
template <typename GapAfter>
void writeFlash(const char* path, const Plan& plan, GapAfter gapAfter) {
  Writer out(path);
  Bytes head = header(plan.family);
  // This count must agree with both the table length and the number of blocks written below, as
  // the blocks follow the table directly.
  putLe32(head.data() + 744, plan.blockCount);
  out.put(head.data(), head.size());
  out.zeros(std::size_t{plan.blockCount} * (plan.family == 0x20 ? 1 : 20));
  // One block's data serves for all blocks, so memory use does not grow with blockCount.
  const Bytes data = pattern(plan.blockSize, 1);
  std::uint32_t address = 0x00100000;
  for (std::uint32_t i = 0; i < plan.blockCount; ++i) {
    out.putLe(address);
    out.putLe(plan.blockSize);
    out.put(data.data(), data.size());
    // The gap moves only the next address; the file holds no bytes for it. In the runs kind, block
    // 0 at 0x100000 has 16 bytes and a gap of 1, so block 1 goes to 0x100011.
    address += plan.blockSize + gapAfter(i);
  }
}

void writeLoader(const char* path, std::uint64_t fileSize) {
  Writer out(path);
  Bytes head = header(0x21);
  putLe32(head.data() + 552, 0x10000);
  out.put(head.data(), head.size());
  const Bytes chunk = pattern(std::size_t{1} << 20U, 3);
  // fileSize must be at least kHeaderSize, or the unsigned subtraction wraps. For 1 GiB the loop
  // writes 1023 full chunks and a last one of 1047680 bytes.
  for (std::uint64_t left = fileSize - kHeaderSize; left > 0;) {
    const std::size_t step = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    out.put(chunk.data(), step);
    left -= step;
  }
}

constexpr std::uint32_t kMiB = 1U << 20U;

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc >= 2 ? argv[1] : "";
  const bool counted = kind == "runs" || kind == "overlaps";
  if (argc != (counted ? 4 : 3)) {
    std::fprintf(stderr,
                 "usage: %s large|tiny|sparse|loader OUTPUT\n"
                 "       %s runs|overlaps OUTPUT COUNT\n"
                 "  large   1 GiB of 64 KiB blocks, rising, small gaps\n"
                 "  tiny    64 MiB of file in 16-byte blocks\n"
                 "  sparse  8 blocks of 64 KiB spread over a 1.5 GiB image\n"
                 "  loader  a 1 GiB loader file\n"
                 "  runs    COUNT blocks of 16 bytes, each followed by a gap of 1 to 4 bytes:\n"
                 "          COUNT separate runs of data\n"
                 "  overlaps  COUNT pairs of 16-byte blocks, the second 8 bytes into the first:\n"
                 "          COUNT \"overlaps\" lines in the log\n",
                 argv[0], argv[0]);
    return 2;
  }
  const char* path = argv[2];
  if (kind == "large") {
    writeFlash(path, {0x21, 16384, 0x10000}, [](std::uint32_t i) { return (i * 37U) % 256U; });
  } else if (kind == "tiny") {
    // Header + 1-byte table entries + 8-byte block headers + 16 data bytes = 64 MiB.
    const auto count = static_cast<std::uint32_t>((64U * kMiB - kHeaderSize) / (1 + 8 + 16));
    writeFlash(path, {0x20, count, 16}, [](std::uint32_t i) { return i % 8U == 7U ? 16U : 0U; });
  } else if (kind == "sparse") {
    constexpr std::uint32_t image = 1536U * kMiB;
    constexpr std::uint32_t stride = (image - 0x10000) / 7;
    writeFlash(path, {0x21, 8, 0x10000}, [](std::uint32_t) { return stride - 0x10000; });
  } else if (kind == "loader") {
    writeLoader(path, std::uint64_t{1024} * kMiB);
  } else if (counted) {
    char* end = nullptr;
    const unsigned long count = std::strtoul(argv[3], &end, 10);
    // 16 + 4 bytes a block at most, below the largest image.
    if (*end != '\0' || count == 0 || count > 100000000UL) {
      std::fprintf(stderr, "%s: COUNT must be 1 to 100000000\n", kind.c_str());
      return 2;
    }
    if (kind == "runs") {
      writeFlash(path, {0x20, static_cast<std::uint32_t>(count), 16},
                 [](std::uint32_t i) { return 1U + i % 4U; });
    } else {
      // The gap after the first of a pair is -8 in the format's wrapping arithmetic.
      writeFlash(path, {0x20, static_cast<std::uint32_t>(2 * count), 16},
                 [](std::uint32_t i) { return i % 2U == 0U ? 0U - 8U : 0U; });
    }
  } else {
    std::fprintf(stderr, "unknown kind: %s\n", kind.c_str());
    return 2;
  }
  return 0;
}
