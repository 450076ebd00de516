// The sample files every suite draws on: the fuzzer's seed corpus, the table of files
// drelvik-cli is run on (by its tests and by the package, Windows and page comparisons),
// and the layouts the flash-image and report tests check. Each user picks the files it
// needs by name; a name is the file's name in the corpus and the folder's name in the
// CLI table, so a file used in both keeps one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

// How flashFile() built a file: its blocks, header family, stated block count and
// the bytes behind the last block.
struct FlashLayout {
  std::vector<Block> blocks;
  std::uint8_t family = 0x21;
  std::optional<std::int32_t> blockCount{};
  Bytes trailing{};
};

struct SampleFile {
  std::string name;
  Bytes bytes;
  // Set when the bytes are exactly what flashFile() makes of it, nothing changed after.
  std::optional<FlashLayout> layout;
  bool seed = false;  // one of the fuzzer's seed corpus
};

// Holes wider than any buffer a layout might fill them from: "flash-hole-<bytes>".
inline constexpr std::size_t kWideHoles[] = {4096 + 1, 65536 + 1, (std::size_t{1} << 20U) + 3};

namespace samples {

inline Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

inline Bytes withByte(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

inline Bytes withLe32(Bytes bytes, std::size_t offset, std::int32_t value) {
  putLe32(bytes, offset, value);
  return bytes;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A patterned block that states `stated` as its size.
inline Block claiming(std::int64_t address, std::size_t size, std::int32_t stated) {
  Block b = block(address, size, 5);
  b.statedSize = stated;
  return b;
}

inline SampleFile flash(std::string name, FlashLayout layout, bool seed = false) {
  Bytes bytes = flashFile(layout.blocks, layout.family, layout.blockCount);
  bytes.insert(bytes.end(), layout.trailing.begin(), layout.trailing.end());
  return {std::move(name), std::move(bytes), std::move(layout), seed};
}

inline SampleFile other(std::string name, Bytes bytes, bool seed = false) {
  return {std::move(name), std::move(bytes), std::nullopt, seed};
}

// A file of many blocks with gaps, a few megabytes of image: long reads and writes.
inline Bytes largeFlashFile() {
  std::vector<Block> blocks;
  for (std::int32_t i = 0; i < 64; ++i) {
    blocks.emplace_back(0x08000000 + i * 0x10000, pattern(60000, static_cast<std::uint8_t>(i)));
  }
  return flashFile(blocks, 0x21);
}

inline std::vector<SampleFile> build() {
  constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::size_t kBlockCountOffset = 744;
  constexpr std::size_t kPrologueOffset = 552;
  constexpr bool kSeed = true;
  const Bytes a = pattern(16, 1), b = pattern(16, 2), c = pattern(16, 3);
  const Bytes big = pattern(65537, 4), thousand = pattern(1000, 5), wide = pattern(32, 6);

  const Bytes twoBlocks20 = flashFile({block(0x1000, 16), block(0x1020, 16, 9)}, 0x20);
  const Bytes oneBlock = flashFile({block(0, 100)});
  // Big enough that the reader goes past its buffer and reads blocks straight into
  // the image; the last block goes back over the first two, so the image stays small.
  const Bytes largeBlocks = flashFile(
      {block(0, 65536), block(0x10000, 30000, 2), block(0x8000, 65536, 3), block(0x4000, 100, 4)},
      0x21);
  Bytes swapped = babeHeader();
  std::swap(swapped[0], swapped[1]);
  Bytes flashAsLoader = flashFile({{0, pattern(64)}});
  putLe32(flashAsLoader, kPrologueOffset, 8);

  // The files marked kSeed are committed as fuzz/corpus/ and checked against this list:
  // their bytes stay as they are.
  std::vector<SampleFile> files = {
      // Well-formed flash files.
      other("flash-db2010-two-blocks-gap", twoBlocks20, kSeed),
      flash("flash-db2020-two-blocks-gap", {{block(0x1000, 16), block(0x1020, 16, 9)}, 0x21},
            kSeed),
      other("flash-db2000-back-to-back",
            withByte(flashFile({block(0, 32), block(0x20, 48, 3)}, 0x20), 10, 0x01), kSeed),
      other("flash-unknown-family-brown-three-blocks",
            withByte(flashFile({block(0x400, 24), block(0x500, 40, 2), block(0x540, 8, 4)}, 0x00),
                     4, 0x60),
            kSeed),
      flash("flash-single-block-high-address", {{block(0x80000000, 100)}}, kSeed),
      flash("flash-block-count-zero", {{}, 0x21}, kSeed),
      flash("flash-block-65536", {{block(0, 65536)}, 0x20}, kSeed),
      other("flash-large-blocks-beyond-read-buffer", largeBlocks, kSeed),
      flash("flash-addresses-wrap-32-bit", {{block(0xFFFFFFF0, 16), block(0x10, 16, 7)}}, kSeed),
      // Data running on past 0xFFFFFFFF by one and two bytes: the image's runs split there.
      flash("flash-data-1-past-the-wrap", {{block(0xFFFFFFF0, 17)}}, kSeed),
      flash("flash-data-2-past-the-wrap", {{block(0xFFFFFFF0, 18, 3)}, 0x20}, kSeed),
      // Data running on past a 64 KiB boundary by one and two bytes, from addresses that
      // are not a record's length apart from it: Intel HEX cuts its records there.
      flash("flash-data-1-and-2-past-64k", {{block(0xFFE1, 32), block(0x1FFE2, 32, 5)}}, kSeed),
      flash("flash-gap", {{{0x1000, a}, {0x1020, b}}}),
      flash("flash-gap-db2010", {{{0x1000, a}, {0x1020, b}}, 0x20}),
      other("flash-db2020-gap", withByte(flashFile({{0x1000, a}, {0x1020, b}}, 0x21), 4, 0x60)),
      other("flash-db2010-gap",
            withByte(withByte(flashFile({{0x1000, a}, {0x1020, b}}, 0x20), 4, 0xFF), 16, 0x9A)),
      flash("flash-unknown-platform", {{{0, a}}, 0x33}),
      flash("flash-back-to-back", {{{0x1000, a}, {0x1010, slice(b, 0, 8)}}}),
      flash("flash-back-to-back-other-tail", {{{0x1000, a}, {0x1010, pattern(8, 7)}}}),
      flash("flash-high-address", {{{static_cast<std::int32_t>(0xDEADBEEF), a}}}),
      flash("flash-crossing-2g", {{{0x7FFFFFF0, a}, {static_cast<std::int32_t>(0x80000000), b}}}),
      flash("flash-block-exactly-65536", {{{0, slice(big, 0, 65536)}}}),
      flash("flash-two-blocks-at-0x10", {{{0x10, a}, {0x30, b}}}),
      flash("flash-output-is-input", {{{0x40, pattern(32)}}}),
      flash("flash-back-into-hole", {{{0x1000, a}, {0x1100, b}, {0x1020, c}}}),
      flash("flash-later-block-covers-filler", {{{0, a}, {0x20, b}, {0x14, pattern(4, 8)}}}),
      flash("flash-back-over-empty-block-in-hole",
            {{{0x1000, a}, {0x1100, {}}, {0x1050, {}}, {0x1040, wide}}}),
      other("flash-large", largeFlashFile()),
      // Header only, loaders.
      other("header-only", babeHeader(), kSeed),
      other("loader-prologue-100", loaderFile(100, 400), kSeed),
      other("loader-prologue-zero", loaderFile(0, 300), kSeed),
      other("loader-prologue-whole-body", loaderFile(200, 200), kSeed),
      other("loader-family-20", withByte(loaderFile(50, 150), 12, 0x20), kSeed),
      other("loader", loaderFile(1000, 10000 - 896)),
      other("loader-empty-prologue", loaderFile(0, 1104)),
      other("loader-three-byte-prologue", loaderFile(3, 7)),
      other("flash-file-split-as-loader", flashAsLoader),
      // Too short or not a BABE file.
      other("empty", {}, kSeed),
      other("one-byte", {0xBA}, kSeed),
      other("header-895-bytes", cut(babeHeader(), 895), kSeed),
      other("magic-swapped", withByte(withByte(twoBlocks20, 0, 0xBE), 1, 0xBA), kSeed),
      other("header-only-magic-swapped", swapped),
      other("short-file", Bytes(100, 0xBA)),
      // Damaged block streams.
      other("flash-truncated-in-block-header", cut(oneBlock, 896 + 20 + 5), kSeed),
      other("flash-truncated-in-data", cut(oneBlock, oneBlock.size() - 50), kSeed),
      other("flash-truncated-in-large-block", cut(largeBlocks, largeBlocks.size() - 5000), kSeed),
      flash("flash-truncated", {{{0x1000, a}, {0x1020, slice(b, 0, 10), 100}}}),
      flash("flash-truncated-other-tail", {{{0x1000, a}, {0x1020, pattern(10, 4), 100}}}),
      flash("flash-truncated-over-earlier-data", {{{0x1000, wide}, {0x1008, pattern(10, 4), 100}}}),
      flash("flash-block-header-cut-short", {{{0x1000, a}}, 0x21, 2, {1, 2, 3}}),
      flash("flash-ends-before-stated-blocks", {{{0x1000, a}, {0x1010, b}}, 0x20, 4}),
      flash("flash-block-65537", {{claiming(0, 300, 0x10001)}}, kSeed),
      flash("flash-first-block-65537", {{{0, big}}}),
      flash("flash-invalid-last-block-1000-left", {{block(0, 16), claiming(0x100, 1000, 0x20000)}},
            kSeed),
      flash("flash-invalid-block", {{{0, a}, {0x10, thousand, 0x7FFFFFFF}}}),
      flash("flash-size-negative", {{claiming(0, 40, -1), block(0x100, 16)}}, kSeed),
      flash("flash-size-int-min", {{claiming(0, 40, kIntMin), block(0x100, 16)}}, kSeed),
      flash("flash-negative-size", {{{0, a}, {0x10, b, -5}}}),
      flash("flash-invalid-and-out-of-range", {{{0x2000, a}, {0x1000, b, -5}}}),
      flash("flash-overlap-keeps-tail", {{block(0x1000, 64), block(0x1010, 16, 8)}}, kSeed),
      flash("flash-overlap", {{{0x1000, wide}, {0x1008, slice(b, 0, 8)}}}),
      flash("flash-overlap-then-gap", {{{0x1000, wide}, {0x1008, pattern(8, 7)}, {0x1040, a}}}),
      flash("flash-onto-image-last-byte", {{{0x1000, a}, {0x1100, b}, {0x110F, c}}}),
      flash("flash-onto-earlier-first-byte", {{{0x1000, a}, {0x1100, b}, {0x10F1, c}}}),
      flash("flash-backwards-before-origin",
            {{block(0x1000, 16), block(0x800, 16, 2), block(0x1020, 16, 3)}}, kSeed),
      flash("flash-out-of-range", {{{0x2000, a}, {0x1000, b}, {0x2010, c}}}),
      flash("flash-gap-near-2g-out-of-range",
            {{block(0, 16), block(0x7FFFFFF0, 16, 2), block(0x20, 16, 3)}}, kSeed),
      flash("flash-beyond-2g", {{{0, a}, {0x7FFFFFF8, b}}}),
      flash("flash-image-at-2g-limit", {{block(0, 16), block(0x7FFFFFEF, 16, 2)}}, kSeed),
      flash("flash-zero-size-blocks",
            {{block(0x100, 0), block(0x80, 0), block(0x200, 0), block(0x180, 4)}, 0x20}, kSeed),
      flash("flash-block-count-max-width-20", {{block(0, 16)}, 0x21, kIntMax}, kSeed),
      flash("flash-block-count-max-width-1", {{block(0, 16)}, 0x20, kIntMax}, kSeed),
      flash("flash-table-of-2g-entries", {{{0x1000, a}, {0x1010, b}}, 0x20, 0x7FFFFFFF}),
      flash("flash-block-count-negative", {{block(0, 16)}, 0x21, -1}, kSeed),
      flash("flash-block-count-int-min", {{block(0, 16)}, 0x20, kIntMin}, kSeed),
      flash("flash-table-past-end", {{block(0, 16)}, 0x21, 100}, kSeed),
      flash("flash-table-past-end-no-blocks", {{}, 0x21, 5}),
      flash("flash-fewer-blocks-stated",
            {{block(0, 16), block(0x10, 16), block(0x20, 16)}, 0x20, 1}, kSeed),
      // Loader prologue sizes that do not fit.
      other("loader-prologue-max", loaderFile(kIntMax, 100), kSeed),
      other("loader-prologue-negative", loaderFile(-1, 100), kSeed),
      other("loader-prologue-int-min", loaderFile(kIntMin, 100), kSeed),
      other("loader-prologue-one-too-many", loaderFile(101, 100), kSeed),
      other("loader-invalid-prologue", loaderFile(-1, 10)),
      other("loader-prologue-too-large", loaderFile(105, 104)),
      other("loader-header-only-prologue-1", withLe32(babeHeader(), kPrologueOffset, 1), kSeed),
      other("flash-header-only-count-1", withLe32(babeHeader(0x20), kBlockCountOffset, 1), kSeed),
  };
  for (const std::size_t gap : kWideHoles) {
    files.push_back(flash("flash-hole-" + std::to_string(gap),
                          {{{0x1000, a}, {static_cast<std::int32_t>(0x1010 + gap), b}}}));
  }
  return files;
}

}  // namespace samples

// Every sample file, built once.
inline const std::vector<SampleFile>& sampleFiles() {
  static const std::vector<SampleFile> files = samples::build();
  return files;
}

inline const SampleFile& sampleFile(std::string_view name) {
  for (const SampleFile& file : sampleFiles()) {
    if (file.name == name) return file;
  }
  throw std::invalid_argument("no sample file named " + std::string(name));
}

}  // namespace drelvik::testing
