// The axis: positions in pixels, the line between breaks, ticks and addresses.
#include "core/run/picture_axis.hpp"

#include <algorithm>
#include <cmath>

namespace drelvik::picture {
namespace {

constexpr int kTickSpacing = 100;  // round ticks at least this far apart

// Positions between two breaks, drawn as one stretch of the line.
struct Segment {
  std::uint64_t from;
  std::uint64_t to;
};

std::vector<Segment> segmentsOf(const Axis& axis, std::uint64_t length) {
  std::vector<Segment> segments;
  std::uint64_t from = 0;
  for (const Break& each : axis.breaks()) {
    if (each.begin > from) segments.push_back({from, each.begin});
    from = each.begin + each.length;
  }
  if (length > from) segments.push_back({from, length});
  return segments;
}

int pixelAt(const Axis& axis, std::uint64_t position, bool end) {
  return static_cast<int>(std::lround(axis.at(position, end)));
}

// A tick at `x` under its address, where the address finds room.
void tick(Painter& painter, int x, int lineX, TextAnchor anchor, std::uint64_t address) {
  if (painter.label(x, anchor, hex8(address)))
    painter.line(lineX, kAxisY, lineX, kAxisY + kTickLength);
}

// Round ticks, powers of two apart, at least kTickSpacing pixels apart.
void roundTicks(Painter& painter, const Axis& axis, std::uint64_t firstAddress,
                const Segment& segment) {
  if (axis.scale() <= 0) return;
  const double wanted = kTickSpacing / axis.scale();
  std::uint64_t step = 1;
  while (static_cast<double>(step) < wanted && step < (std::uint64_t{1} << 32U)) step <<= 1U;
  const std::uint64_t lastAddress = firstAddress + (segment.to - segment.from) - 1;
  for (std::uint64_t at = (firstAddress + step - 1) / step * step; at <= lastAddress; at += step) {
    const int x = pixelAt(axis, segment.from + (at - firstAddress), false);
    tick(painter, x, x, TextAnchor::Middle, at);
  }
}

}  // namespace

Axis::Axis(std::vector<Break> breaks, std::uint64_t uncut, int left, int right)
    : breaks_(std::move(breaks)), left_(left) {
  const double width = right - left;
  const auto count = static_cast<double>(breaks_.size());
  breakWidth_ = std::clamp(width / 40, 14.0, 24.0);
  if (count * breakWidth_ > width / 2) breakWidth_ = std::max(4.0, width / 2 / count);
  if (uncut == 0) {
    if (!breaks_.empty()) breakWidth_ = width / count;
    scale_ = 0;
  } else {
    scale_ = (width - count * breakWidth_) / static_cast<double>(uncut);
  }
}

double Axis::at(std::uint64_t position, bool end) const {
  double x = left_;
  std::uint64_t done = 0;
  for (const Break& each : breaks_) {
    if (position < each.begin || (position == each.begin && (each.length > 0 || end))) break;
    x += static_cast<double>(each.begin - done) * scale_;
    if (position < each.begin + each.length)
      return x + static_cast<double>(position - each.begin) / static_cast<double>(each.length) *
                     breakWidth_;
    x += breakWidth_;
    done = each.begin + each.length;
  }
  return x + static_cast<double>(position - done) * scale_;
}

bool Axis::breakWithin(std::uint64_t from, std::uint64_t to) const {
  return std::any_of(breaks_.begin(), breaks_.end(), [from, to](const Break& each) {
    return each.begin >= from && each.begin <= to;
  });
}

void drawAxis(Painter& painter, const Axis& axis, std::uint64_t length, std::uint64_t seam,
              const AddressAt& addressAt) {
  const std::vector<Segment> segments = segmentsOf(axis, length);
  for (const Segment& segment : segments) {
    const int x1 = pixelAt(axis, segment.from, false);
    const int x2 = std::max(x1 + 1, pixelAt(axis, segment.to, true));
    painter.line(x1, kAxisY, x2, kAxisY);
  }
  if (length == 0) return;
  // The image's lowest address and its highest, whatever lies at its ends (a cut
  // hole too); the origin of one that passes the top; each stretch's first after
  // a break; then round ones where there is room.
  const auto startAt = [&](std::uint64_t position) {
    const int x = pixelAt(axis, position, false);
    tick(painter, x, x, TextAnchor::Start, addressAt(position));
  };
  startAt(0);
  const int end = pixelAt(axis, length, true) - 1;
  tick(painter, end + 1, end, TextAnchor::End, addressAt(length - 1));
  if (seam < length) startAt(seam);
  for (const Segment& segment : segments)
    if (segment.from > 0 && segment.from != seam) startAt(segment.from);
  for (const Segment& segment : segments)
    roundTicks(painter, axis, addressAt(segment.from), segment);
}

}  // namespace drelvik::picture
