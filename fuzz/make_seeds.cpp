// Writes the fuzzer's seed corpus: well-formed flash and loader files of both header
// families, and damaged ones. With --check it compares a folder against them instead.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace {

using drelvik::testing::babeHeader;
using drelvik::testing::Block;
using drelvik::testing::block;
using drelvik::testing::Bytes;
using drelvik::testing::flashFile;
using drelvik::testing::loaderFile;
using drelvik::testing::pattern;
using drelvik::testing::putLe32;

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::size_t kBlockCountOffset = 744;
constexpr std::size_t kPrologueOffset = 552;

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withByte(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

Bytes withLe32(Bytes bytes, std::size_t offset, std::int32_t value) {
  putLe32(bytes, offset, value);
  return bytes;
}

Block claiming(std::int64_t address, std::size_t size, std::int32_t stated) {
  Block b = block(address, size, 5);
  b.statedSize = stated;
  return b;
}

std::vector<std::pair<std::string, Bytes>> seeds() {
  const Bytes twoBlocks20 = flashFile({block(0x1000, 16), block(0x1020, 16, 9)}, 0x20);
  const Bytes oneBlock = flashFile({block(0, 100)});
  // Big enough that the reader goes past its buffer and reads blocks straight into
  // the image; the last block goes back over the first two, so the image stays small.
  const Bytes largeBlocks = flashFile(
      {block(0, 65536), block(0x10000, 30000, 2), block(0x8000, 65536, 3), block(0x4000, 100, 4)},
      0x21);
  return {
      // Well-formed.
      {"flash-db2010-two-blocks-gap", twoBlocks20},
      {"flash-db2020-two-blocks-gap", flashFile({block(0x1000, 16), block(0x1020, 16, 9)}, 0x21)},
      {"flash-db2000-back-to-back",
       withByte(flashFile({block(0, 32), block(0x20, 48, 3)}, 0x20), 10, 0x01)},
      {"flash-unknown-family-brown-three-blocks",
       withByte(flashFile({block(0x400, 24), block(0x500, 40, 2), block(0x540, 8, 4)}, 0x00), 4,
                0x60)},
      {"flash-single-block-high-address", flashFile({block(0x80000000, 100)})},
      {"flash-block-count-zero", flashFile({}, 0x21)},
      {"flash-block-65536", flashFile({block(0, 65536)}, 0x20)},
      {"flash-large-blocks-beyond-read-buffer", largeBlocks},
      {"flash-addresses-wrap-32-bit", flashFile({block(0xFFFFFFF0, 16), block(0x10, 16, 7)})},
      {"header-only", babeHeader()},
      {"loader-prologue-100", loaderFile(100, 400)},
      {"loader-prologue-zero", loaderFile(0, 300)},
      {"loader-prologue-whole-body", loaderFile(200, 200)},
      {"loader-family-20", withByte(loaderFile(50, 150), 12, 0x20)},
      // Too short or not a BABE file.
      {"empty", {}},
      {"one-byte", {0xBA}},
      {"header-895-bytes", cut(babeHeader(), 895)},
      {"magic-swapped", withByte(withByte(twoBlocks20, 0, 0xBE), 1, 0xBA)},
      // Damaged block streams.
      {"flash-truncated-in-block-header", cut(oneBlock, 896 + 20 + 5)},
      {"flash-truncated-in-data", cut(oneBlock, oneBlock.size() - 50)},
      {"flash-truncated-in-large-block", cut(largeBlocks, largeBlocks.size() - 5000)},
      {"flash-block-65537", flashFile({claiming(0, 300, 0x10001)})},
      {"flash-invalid-last-block-1000-left",
       flashFile({block(0, 16), claiming(0x100, 1000, 0x20000)})},
      {"flash-size-negative", flashFile({claiming(0, 40, -1), block(0x100, 16)})},
      {"flash-size-int-min", flashFile({claiming(0, 40, kIntMin), block(0x100, 16)})},
      {"flash-overlap-keeps-tail", flashFile({block(0x1000, 64), block(0x1010, 16, 8)})},
      {"flash-backwards-before-origin",
       flashFile({block(0x1000, 16), block(0x800, 16, 2), block(0x1020, 16, 3)})},
      {"flash-gap-near-2g-out-of-range",
       flashFile({block(0, 16), block(0x7FFFFFF0, 16, 2), block(0x20, 16, 3)})},
      {"flash-image-at-2g-limit", flashFile({block(0, 16), block(0x7FFFFFEF, 16, 2)})},
      {"flash-zero-size-blocks",
       flashFile({block(0x100, 0), block(0x80, 0), block(0x200, 0), block(0x180, 4)}, 0x20)},
      {"flash-block-count-max-width-20", flashFile({block(0, 16)}, 0x21, kIntMax)},
      {"flash-block-count-max-width-1", flashFile({block(0, 16)}, 0x20, kIntMax)},
      {"flash-block-count-negative", flashFile({block(0, 16)}, 0x21, -1)},
      {"flash-block-count-int-min", flashFile({block(0, 16)}, 0x20, kIntMin)},
      {"flash-table-past-end", flashFile({block(0, 16)}, 0x21, 100)},
      {"flash-fewer-blocks-stated",
       flashFile({block(0, 16), block(0x10, 16), block(0x20, 16)}, 0x20, 1)},
      // Loader prologue sizes that do not fit.
      {"loader-prologue-max", loaderFile(kIntMax, 100)},
      {"loader-prologue-negative", loaderFile(-1, 100)},
      {"loader-prologue-int-min", loaderFile(kIntMin, 100)},
      {"loader-prologue-one-too-many", loaderFile(101, 100)},
      {"loader-header-only-prologue-1", withLe32(babeHeader(), kPrologueOffset, 1)},
      {"flash-header-only-count-1", withLe32(babeHeader(0x20), kBlockCountOffset, 1)},
  };
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!checking && argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER | --check FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[argc - 1]);
  int differing = 0;
  for (const auto& [name, bytes] : seeds()) {
    const std::filesystem::path path = folder / name;
    if (checking) {
      if (!std::filesystem::is_regular_file(path) || readFile(path) != bytes) {
        std::fprintf(stderr, "%s differs from what the generator makes\n", path.string().c_str());
        ++differing;
      }
      continue;
    }
    std::filesystem::create_directories(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  return differing == 0 ? 0 : 1;
}
