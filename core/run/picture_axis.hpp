// The address axis of a picture: where a position lies in pixels (the stretches
// between breaks at one scale, each break a fixed width), and the axis drawn with
// its ticks and their addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/picture_digest.hpp"
#include "core/run/picture_painter.hpp"

namespace drelvik::picture {

// A break in the axis: a long hole, or the top of the address space (no length).
using Break = PictureDigest::Stretch;

class Axis {
 public:
  // `breaks` in address order; `uncut` positions lie outside them, drawn from
  // `left` to `right`.
  Axis(std::vector<Break> breaks, std::uint64_t uncut, int left, int right);

  // Where `position` lies: a start lies after a break that begins there, an
  // end before it.
  double at(std::uint64_t position, bool end) const;
  double scale() const { return scale_; }
  const std::vector<Break>& breaks() const { return breaks_; }
  // Whether a break begins between `from` and `to`, both included.
  bool breakWithin(std::uint64_t from, std::uint64_t to) const;

 private:
  std::vector<Break> breaks_;
  int left_;
  double breakWidth_ = 0;
  double scale_ = 0;
};

// The position's address (or file offset).
using AddressAt = std::function<std::uint64_t(std::uint64_t)>;

// The axis line between breaks, its ticks and the addresses at its ends, over
// positions 0 to `length`. `seam` is where the part from the origin starts after
// the top of the address space (or `length`).
void drawAxis(Painter& painter, const Axis& axis, std::uint64_t length, std::uint64_t seam,
              const AddressAt& addressAt);

}  // namespace drelvik::picture
