// What every picture is drawn with: where its rows stand, the guess of a text's
// width, and the painter that appends marks, lines and texts and keeps the labels
// of one row apart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/run/picture.hpp"

namespace drelvik::picture {

// Where things stand, top to bottom.
inline constexpr int kMargin = 8;
inline constexpr int kLaneY = 6;  // runs of data, filler, cut holes
inline constexpr int kLaneHeight = 28;
inline constexpr int kDamageY = 38;  // damaged blocks
inline constexpr int kDamageHeight = 12;
inline constexpr int kAxisY = 55;
inline constexpr int kTickLength = 4;
inline constexpr int kLabelY = 70;     // the ticks' addresses
inline constexpr int kCutLabelY = 84;  // the cut holes' lengths
inline constexpr int kLegendY = 105;   // the first row's swatches
inline constexpr int kLegendRow = 16;

// "0x0000ABCD", as every address and offset in a picture is written.
std::string hex8(std::uint64_t value);
// "1 byte", "16 bytes".
std::string bytesText(std::uint64_t bytes);

// One mark's pixels: at least one, wherever its stretch falls.
struct Span {
  int x = 0;
  int end = 0;
};

// The pixels of the stretch from `from` to `to`, never past `right`.
Span pixelsOf(double from, double to, int right);

using Legend = std::vector<std::pair<PictureInk, std::string>>;

class Painter {
 public:
  explicit Painter(Picture& picture) : picture_(picture) {}

  void mark(MarkKind kind, PictureInk ink, Span span, int y, int height, std::string title,
            std::uint64_t from, std::uint64_t to);
  void line(int x1, int y1, int x2, int y2, PictureInk ink = PictureInk::Axis);
  void text(int x, int y, TextAnchor anchor, std::string text);
  // A label on `row` unless it would run into one there already; whether it went in.
  bool label(int x, TextAnchor anchor, const std::string& words, int row = kLabelY);
  // A break across the lane in `span`, with its length under it (or beside it
  // where breaks lie close together).
  void zigzag(Span span, const std::string& length);
  // The legend's entries, left to right, in rows as wide as the picture; it ends
  // the picture.
  void legend(const Legend& entries);

 private:
  struct Taken {
    int row;
    int from;
    int to;
  };
  Picture& picture_;
  std::vector<Taken> labels_;
};

}  // namespace drelvik::picture
