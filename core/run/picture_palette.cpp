// The picture's palette: one colour per ink, one ink per kind of damage.
#include "core/run/picture.hpp"

namespace drelvik {

std::uint32_t colourOf(PictureInk ink) {
  switch (ink) {
    case PictureInk::Background:
      return 0xFFFFFF;
    case PictureInk::Data:
      return 0x2B6CB0;
    case PictureInk::Filler:
      return 0xD5DAE0;
    case PictureInk::Break:
      return 0x555555;
    case PictureInk::Invalid:
      return 0xE69F00;
    case PictureInk::Truncated:
      return 0xB04FB8;
    case PictureInk::OutOfRange:
      return 0xD62728;
    case PictureInk::Overlaps:
      return 0x009E73;
    case PictureInk::Header:
      return 0x6B6B6B;
    case PictureInk::Prologue:
      return 0x56B4E9;
    case PictureInk::Payload:
      return 0x2B6CB0;
    case PictureInk::Axis:
      return 0x333333;
  }
  return 0;
}

PictureInk inkOf(BlockEvent event) {
  switch (event) {
    case BlockEvent::Invalid:
      return PictureInk::Invalid;
    case BlockEvent::Truncated:
      return PictureInk::Truncated;
    case BlockEvent::OutOfRange:
      return PictureInk::OutOfRange;
    case BlockEvent::Overlaps:
      return PictureInk::Overlaps;
  }
  return PictureInk::Invalid;
}

}  // namespace drelvik
