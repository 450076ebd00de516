// What a flash run writes, chosen by the input's unread header bytes.
#include "fuzz/fuzz_choices.hpp"

#include <string_view>

namespace drelvik::fuzz {

FlashChoice chooseFlash(std::span<const std::uint8_t> input) {
  FlashChoice choice;
  if (input.size() <= kVariantByte) return choice;
  choice.format = kImageFormatNames[formatChoice(input.data(), input.size())].format;
  const std::uint8_t variant = variantChoice(input.data(), input.size());
  if (choice.format == ImageFormat::Elf) {
    // Mostly the named machines with their byte orders, now and then a number
    // beyond them in either order.
    constexpr std::size_t kNamed = std::size(kElfMachines);
    if (variant < 0xE0) {
      choice.target = kElfMachines[variant % kNamed].target;
    } else {
      choice.target.machine = static_cast<std::uint16_t>(0xFF00U | variant);
      choice.target.byteOrder = (variant & 1U) != 0 ? ByteOrder::Big : ByteOrder::Little;
    }
  } else if (choice.format == ImageFormat::SRecord) {
    // 1 to 255 bytes (the longest name a file can have here) of characters of
    // one to four bytes in UTF-8, so that S0's cut meets each kind.
    static constexpr const char* kCharacters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC",
                                                  "\xF0\x9D\x84\x9E"};
    const std::size_t length = 1 + variant % 255U;
    choice.inputName.clear();
    for (unsigned i = 0; choice.inputName.size() < length; ++i) {
      const std::string_view next = kCharacters[(i * 7U + variant) % 4U];
      choice.inputName.append(next.substr(0, length - choice.inputName.size()));
    }
  }
  return choice;
}

}  // namespace drelvik::fuzz
