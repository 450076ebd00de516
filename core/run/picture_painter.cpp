// The painter: marks, lines and texts appended in the order they are drawn, and
// labels that never run into one another.
#include "core/run/picture_painter.hpp"

#include <algorithm>
#include <cmath>

#include "core/format/number_forms.hpp"

namespace drelvik::picture {
namespace {

constexpr double kCharWidth = 7.0;  // a generous guess for an 11-pixel sans-serif
constexpr int kLabelGap = 8;
constexpr int kSwatch = 10;

int textWidth(const std::string& text) {
  return static_cast<int>(std::ceil(static_cast<double>(text.size()) * kCharWidth));
}

}  // namespace

std::string hex8(std::uint64_t value) { return "0x" + hexDigits(value, 8); }

std::string bytesText(std::uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Span pixelsOf(double from, double to, int right) {
  Span span;
  span.x = static_cast<int>(std::floor(from));
  span.end = std::max(span.x + 1, static_cast<int>(std::ceil(to - 1e-7)));
  if (span.end > right) {
    span.end = right;
    span.x = std::min(span.x, right - 1);
  }
  return span;
}

void Painter::mark(MarkKind kind, PictureInk ink, Span span, int y, int height, std::string title,
                   std::uint64_t from, std::uint64_t to) {
  picture_.marks.push_back(
      {kind, ink, span.x, y, span.end - span.x, height, std::move(title), from, to});
}

void Painter::line(int x1, int y1, int x2, int y2, PictureInk ink) {
  picture_.lines.push_back({x1, y1, x2, y2, ink});
}

void Painter::text(int x, int y, TextAnchor anchor, std::string text) {
  picture_.texts.push_back({x, y, anchor, std::move(text)});
}

bool Painter::label(int x, TextAnchor anchor, const std::string& words, int row) {
  const int width = textWidth(words);
  int from = x;
  if (anchor == TextAnchor::Middle) from = x - width / 2;
  if (anchor == TextAnchor::End) from = x - width;
  // One that would run past an edge of the picture is moved in, whole.
  const int inside = std::clamp(from, 0, std::max(0, picture_.width - width));
  const int to = std::min(inside + width, picture_.width);
  for (const auto& [taken, takenFrom, takenTo] : labels_) {
    if (taken == row && inside < takenTo + kLabelGap && takenFrom < to + kLabelGap) return false;
  }
  labels_.push_back({row, inside, to});
  if (inside < from) {
    text(picture_.width, row, TextAnchor::End, words);
  } else if (inside > from) {
    text(0, row, TextAnchor::Start, words);
  } else {
    text(x, row, anchor, words);
  }
  return true;
}

void Painter::zigzag(Span span, const std::string& length) {
  const int middle = (span.x + span.end) / 2;
  for (const int dx : {-3, 2}) {
    line(middle + dx - 3, kLaneY + kLaneHeight - 4, middle + dx + 3, kLaneY + 4, PictureInk::Break);
  }
  const std::string words = "// " + length;
  if (label(middle, TextAnchor::Middle, words, kCutLabelY)) return;
  if (label(span.x, TextAnchor::Start, words, kCutLabelY)) return;
  if (label(span.end, TextAnchor::End, words, kCutLabelY)) return;
  label(middle, TextAnchor::Middle, words, kCutLabelY + kLegendRow - 4);
}

void Painter::legend(const Legend& entries) {
  int x = kMargin;
  int row = 0;
  for (const auto& [ink, name] : entries) {
    const int width = kSwatch + 4 + textWidth(name);
    if (x > kMargin && x + width > picture_.width - kMargin) {
      x = kMargin;
      ++row;
    }
    const int y = kLegendY + row * kLegendRow;
    mark(MarkKind::Swatch, ink, {x, x + kSwatch}, y, kSwatch, {}, 0, 0);
    text(x + kSwatch + 4, y + kSwatch - 1, TextAnchor::Start, name);
    x += width + 14;
  }
  picture_.height = kLegendY + (row + 1) * kLegendRow;
}

}  // namespace drelvik::picture
