// Little-endian fields read byte by byte from untrusted buffers.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace drelvik {

// The 32-bit little-endian field at `offset`, taken as signed. The caller has
// checked that the four bytes are inside `bytes`.
inline std::int32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  assert(offset <= bytes.size() && 4 <= bytes.size() - offset);
  if constexpr (std::endian::native == std::endian::little) {
    // One load where the system's order is the field's: a block header is read
    // for every block of millions.
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return static_cast<std::int32_t>(value);
  }
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[offset]) |
                              static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
                              static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
                              static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
  return static_cast<std::int32_t>(value);  // modular since C++20
}

}  // namespace drelvik
