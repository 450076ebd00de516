// Builds BABE flash and loader files in memory for tests, byte by byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drelvik::testing {

using Bytes = std::vector<std::uint8_t>;

inline void putLe32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<std::uint8_t>(bits >> (8 * i));
}

inline void appendLe32(Bytes& bytes, std::int32_t value) {
  bytes.resize(bytes.size() + 4);
  putLe32(bytes, bytes.size() - 4, value);
}

// `count` bytes that differ from their neighbours and from 0xFF, so misplaced
// or missing bytes show.
inline Bytes pattern(std::size_t count, std::uint8_t seed = 1) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((seed + i * 7) % 251);
  return bytes;
}

// A valid header: magic, family 0x21 (DB2020, table entries 20 bytes wide);
// `zerosBehind` zero bytes follow it.
inline Bytes babeHeader(std::uint8_t family = 0x21, std::size_t zerosBehind = 0) {
  Bytes header(896 + zerosBehind, 0);
  header[0] = 0xBA;
  header[1] = 0xBE;
  header[12] = family;
  if (family == 0x21) header[11] = 0x10;
  if (family == 0x20) header[10] = 0x10;
  return header;
}

struct Block {
  Block(std::int32_t blockAddress, Bytes blockData,
        std::optional<std::int32_t> stated = std::nullopt)
      : address(blockAddress), data(std::move(blockData)), statedSize(stated) {}

  std::int32_t address;
  Bytes data;
  std::optional<std::int32_t> statedSize;  // what the BlockHeader claims, when not data.size()
};

// A block of `size` patterned bytes at `address` (taken modulo 2^32).
inline Block block(std::int64_t address, std::size_t size, std::uint8_t seed = 1) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(address)), pattern(size, seed)};
}

// Header + BlockTable (zeros) + blocks. `blockCount` overrides the count stated
// in the header (which otherwise is the number of blocks); the table then has
// that many entries, unless the count is negative or huge, or `tableEntries`
// says how many it has.
inline Bytes flashFile(const std::vector<Block>& blocks, std::uint8_t family = 0x21,
                       std::optional<std::int32_t> blockCount = std::nullopt,
                       std::optional<std::size_t> tableEntries = std::nullopt) {
  const std::int32_t count = blockCount.value_or(static_cast<std::int32_t>(blocks.size()));
  const std::size_t entryWidth = family == 0x20 ? 1 : 20;
  // The table has an entry per stated block where that is a sane number.
  const std::size_t entries = tableEntries.value_or(
      count > 0 && count <= 0x10000
          ? std::max<std::size_t>(blocks.size(), static_cast<std::size_t>(count))
          : blocks.size());
  // The table is part of the first allocation: growing the header by an amount
  // that may be zero makes GCC 12 warn (-Warray-bounds) about a copy it cannot rule out.
  Bytes file = babeHeader(family, entries * entryWidth);
  putLe32(file, 744, count);
  for (const Block& block : blocks) {
    appendLe32(file, block.address);
    appendLe32(file, block.statedSize.value_or(static_cast<std::int32_t>(block.data.size())));
    file.insert(file.end(), block.data.begin(), block.data.end());
  }
  return file;
}

// The image the blocks make when laid out in order from the first block's
// address: later blocks win, 0xFF wherever no block went.
inline Bytes expectedImage(const std::vector<Block>& blocks) {
  std::uint32_t end = 0;
  const auto origin = static_cast<std::uint32_t>(blocks.front().address);
  for (const Block& block : blocks) {
    const std::uint32_t offset = static_cast<std::uint32_t>(block.address) - origin;
    end = std::max(end, offset + static_cast<std::uint32_t>(block.data.size()));
  }
  Bytes image(end, 0xFF);
  for (const Block& block : blocks) {
    const std::uint32_t offset = static_cast<std::uint32_t>(block.address) - origin;
    std::copy(block.data.begin(), block.data.end(),
              image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return image;
}

// Header with the prologue size + `bodySize` patterned bytes behind it.
inline Bytes loaderFile(std::int32_t prologueSize, std::size_t bodySize) {
  Bytes file = babeHeader();
  putLe32(file, 552, prologueSize);
  const Bytes body = pattern(bodySize, 3);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace drelvik::testing
