// Writes a table of BABE files into a folder and prints one run per line
// (name|flags|input|output), for scripts/compare-windows.sh.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace {

using drelvik::testing::Block;
using drelvik::testing::Bytes;
using drelvik::testing::flashFile;
using drelvik::testing::loaderFile;
using drelvik::testing::pattern;

struct Sample {
  std::string name;
  std::string flags;  // "" or "--loader"
  std::string input;
  std::string output;
  Bytes bytes;
};

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A file of many blocks with gaps, a few megabytes of image: long reads and writes.
Bytes largeFlashFile() {
  std::vector<Block> blocks;
  for (std::int32_t i = 0; i < 64; ++i) {
    blocks.emplace_back(0x08000000 + i * 0x10000, pattern(60000, static_cast<std::uint8_t>(i)));
  }
  return flashFile(blocks, 0x21);
}

std::vector<Sample> samples() {
  const Bytes a = pattern(16, 1), b = pattern(16, 2), c = pattern(16, 3);
  Bytes db2010 = flashFile({{0x1000, a}, {0x1020, b}}, 0x20);
  db2010[4] = 0xFF;  // Blue
  db2010[16] = 0x9A;
  Bytes brown = flashFile({{0x1000, a}, {0x1020, b}}, 0x21);
  brown[4] = 0x60;
  Bytes swapped = drelvik::testing::babeHeader();
  std::swap(swapped[0], swapped[1]);
  Bytes unknownPlatform = flashFile({{0, a}}, 0x33);
  Bytes flashAsLoader = flashFile({{0, pattern(64)}});
  drelvik::testing::putLe32(flashAsLoader, 552, 8);

  return {
      {"flash-db2020-gap", "", "fw.mbn", "fw.mbn.raw", brown},
      {"flash-db2010-gap", "", "fw.mbn", "fw.mbn.raw", db2010},
      {"flash-unknown-platform", "", "fw.mbn", "fw.raw", unknownPlatform},
      {"flash-invalid-block", "", "fw.mbn", "fw.raw",
       flashFile({{0, a}, {0x10, pattern(1000, 5), 0x7FFFFFFF}})},
      {"flash-truncated", "", "fw.mbn", "fw.raw",
       flashFile({{0x1000, a}, {0x1020, slice(b, 0, 10), 100}})},
      {"flash-out-of-range", "", "fw.mbn", "fw.raw",
       flashFile({{0x2000, a}, {0x1000, b}, {0x2010, c}})},
      {"flash-overlap", "", "fw.mbn", "fw.raw",
       flashFile({{0x1000, pattern(32, 6)}, {0x1008, slice(b, 0, 8)}})},
      {"flash-large", "", "big.mbn", "big.raw", largeFlashFile()},
      {"flash-output-is-input", "", "fw.mbn", "fw.mbn", flashFile({{0x40, pattern(32)}})},
      {"invalid-header-flash", "", "bad.mbn", "bad.raw", swapped},
      {"invalid-header-loader", "--loader", "bad.mbn", "bad.raw", swapped},
      {"short-file", "", "short.mbn", "short.raw", Bytes(100, 0xBA)},
      {"loader", "--loader", "ldr.mbn", "ldr.mbn.raw", loaderFile(1000, 10000 - 896)},
      {"loader-empty-prologue", "--loader", "ldr.mbn", "loader", loaderFile(0, 1104)},
      {"loader-invalid-prologue", "--loader", "ldr.mbn", "out.bin", loaderFile(-1, 10)},
      {"loader-prologue-too-large", "--loader", "ldr.mbn", "out.bin", loaderFile(105, 104)},
      {"flash-file-split-as-loader", "--loader", "fw.mbn", "out.bin", flashAsLoader},
      {"unicode-names-flash", "", "gr\u00fc\u00dfe \u03a9mega.mbn",
       "gr\u00fc\u00dfe \u03a9mega.raw", flashFile({{0x10, a}, {0x30, b}})},
      {"unicode-names-loader", "--loader", "\u706b\U0001F525.mbn", "\u00fcbung.bin",
       loaderFile(3, 7)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const Sample& sample : samples()) {
    std::filesystem::create_directories(folder / sample.name);
    std::ofstream out(folder / sample.name / sample.input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(sample.bytes.data()),
              static_cast<std::streamsize>(sample.bytes.size()));
    if (!out) {
      std::cerr << "cannot write " << sample.name << '\n';
      return 1;
    }
    std::cout << sample.name << '|' << sample.flags << '|' << sample.input << '|' << sample.output
              << '\n';
  }
  return 0;
}
