// The bytes of a fuzz input that choose what its flash run writes. The model of
// the layout never reads them (they lie in the header's unread part), so the
// fuzzer can change the output without changing the layout, and the replay can
// run every input in every format.
#pragma once

#include <cstddef>

namespace drelvik::fuzz {

// Its value modulo kFormatChoices picks the format, in the order of ImageFormat.
inline constexpr std::size_t kFormatByte = 2;
inline constexpr unsigned kFormatChoices = 4;
// ELF: the machine and the byte order; S-records: the length of the input's
// name, which the S0 record carries.
inline constexpr std::size_t kVariantByte = 3;

}  // namespace drelvik::fuzz
