// The bytes of a fuzz input that choose what its flash run writes. The model of
// the layout never reads them (they lie in the header's unread part), so the
// fuzzer can change the output without changing the layout, and the replay can
// run every input in every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "core/base/run_types.hpp"
#include "core/layout/elf_image.hpp"

namespace drelvik::fuzz {

// The format is this byte plus the input's size, modulo kFormatChoices, in the
// engine's table of formats: the size makes every mutation that grows or shrinks an
// input try another format, the byte lets a replay name each. A format the table
// gains is chosen as soon as it is there.
inline constexpr std::size_t kFormatByte = 2;
inline constexpr unsigned kFormatChoices = static_cast<unsigned>(std::size(kImageFormatNames));
// This byte plus a quarter of the size: ELF's machine and byte order; for
// S-records the length of the input's name, which the S0 record carries.
inline constexpr std::size_t kVariantByte = 3;

inline unsigned formatChoice(const std::uint8_t* input, std::size_t size) {
  return (input[kFormatByte] + static_cast<unsigned>(size % kFormatChoices)) % kFormatChoices;
}
inline std::uint8_t variantChoice(const std::uint8_t* input, std::size_t size) {
  return static_cast<std::uint8_t>(input[kVariantByte] + size / 4);
}

// What the flash run writes, as the input's unread header bytes choose it.
struct FlashChoice {
  ImageFormat format = ImageFormat::Raw;
  ElfTarget target;
  std::string inputName = "in.mbn";
};

FlashChoice chooseFlash(std::span<const std::uint8_t> input);

}  // namespace drelvik::fuzz
