// Little-endian fields read byte by byte from untrusted buffers.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace drelvik {

// The 32-bit little-endian field at `offset`, taken as signed. The caller has
// checked that the four bytes are inside `bytes`.
inline std::int32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  assert(offset <= bytes.size() && 4 <= bytes.size() - offset);
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[offset]) |
                              static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
                              static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
                              static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
  return static_cast<std::int32_t>(value);  // modular since C++20
}

}  // namespace drelvik
