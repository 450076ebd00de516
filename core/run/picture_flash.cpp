// The flash picture: the image's data, filler and cut holes on one lane, its
// damaged blocks on another (those never placed right of the axis), the axis and
// the legend.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/run/picture_axis.hpp"
#include "core/run/picture_parts.hpp"

namespace drelvik::picture {
namespace {

constexpr int kSlotWidth = 40;  // damaged blocks never placed, right of the axis
constexpr int kSlotGap = 10;
constexpr int kMinUnplacedWidth = 4;  // wide enough to point at
constexpr const char* kNotPlaced = "not placed";

// What every part of the flash picture draws against.
struct Frame {
  const PictureDigest& digest;
  const Axis& axis;
  int right;  // where the axis ends

  std::string range(std::uint64_t from, std::uint64_t to) const {
    return hex8(digest.addressAt(from)) + "-" + hex8(digest.addressAt(to - 1));
  }
  Span pixels(std::uint64_t from, std::uint64_t to) const {
    return pixelsOf(axis.at(from, false), axis.at(to, true), right);
  }
};

std::string eventWords(const BlockEvents& events) {
  std::string words;
  for (const BlockEvent event : events.list()) {
    if (!words.empty()) words += ", ";
    words += namesOf(event).words;
  }
  return words;
}

std::string blockTitle(const DamagedGroup& group) {
  if (group.count != 1)
    return "blocks #" + std::to_string(group.firstNumber) + "-#" +
           std::to_string(group.lastNumber) + ": " + std::to_string(group.count) + " damaged";
  std::string title = "block #" + std::to_string(group.firstNumber);
  if (group.address) title += " at " + hex8(unsignedAddress(*group.address));
  return title + ": " + eventWords(group.events);
}

// A group's ink: its one block's first event, or the kind most of its blocks show.
PictureInk groupInk(const DamagedGroup& group) {
  if (group.count == 1 && !group.events.list().empty()) return inkOf(group.events.list()[0]);
  const auto most = std::max_element(group.kinds.begin(), group.kinds.end());
  return inkOf(static_cast<BlockEvent>(most - group.kinds.begin()));
}

void damagedMark(Painter& painter, const DamagedGroup& group, Span span, std::uint64_t from,
                 std::uint64_t to) {
  painter.mark(group.count == 1 ? MarkKind::Damaged : MarkKind::MergedDamaged, groupInk(group),
               span, kDamageY, kDamageHeight, blockTitle(group), from, to);
}

// Runs of data that start in the same pixel column become one mark, and so do
// the pieces of a run that goes on from one column into the next.
struct OpenMark {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;
  Span span;
};

PictureMark dataMark(const Frame& frame, const OpenMark& open) {
  const std::string range = frame.range(open.from, open.to);
  std::string title = open.runs == 1 ? "data " + range + " (" + bytesText(open.bytes) + ")"
                                     : std::to_string(open.runs) + " runs " + range + " (" +
                                           bytesText(open.bytes) + " of data)";
  return {open.runs == 1 ? MarkKind::Data : MarkKind::MergedData,
          PictureInk::Data,
          open.span.x,
          kLaneY,
          open.span.end - open.span.x,
          kLaneHeight,
          std::move(title),
          open.from,
          open.to};
}

std::vector<PictureMark> dataMarks(const Frame& frame) {
  std::vector<PictureMark> data;
  std::optional<OpenMark> open;
  for (const PictureDigest::Column& column : frame.digest.columns()) {
    if (column.dataBytes == 0) continue;
    const Span span = frame.pixels(column.firstStart, column.lastEnd);
    if (open && !frame.axis.breakWithin(open->to, column.firstStart) &&
        (column.firstStart == open->to || span.x <= open->span.x)) {
      open->to = column.lastEnd;
      open->runs += column.runStarts;
      open->bytes += column.dataBytes;
      open->span.end = std::max(open->span.end, span.end);
      continue;
    }
    if (open) data.push_back(dataMark(frame, *open));
    open = OpenMark{column.firstStart, column.lastEnd, column.runStarts, column.dataBytes, span};
  }
  if (open) data.push_back(dataMark(frame, *open));
  return data;
}

// A break's own pixels between two points of the axis, clear of the data beside it.
Span breakPixels(double from, double to) {
  const int start = static_cast<int>(std::ceil(from));
  return {start, std::max(start + 1, static_cast<int>(std::floor(to)))};
}

// What lies between two marks of data, from `from` to `to` on one side of the
// seam: a long hole cut short, or filler. Only a raw image writes filler there;
// the other formats leave a hole.
void drawStretch(Painter& painter, const Frame& frame, ImageFormat format, std::uint64_t from,
                 std::uint64_t to) {
  if (to <= from) return;
  const std::string title = (format == ImageFormat::Raw ? "filler " : "hole ") +
                            frame.range(from, to) + " (" + bytesText(to - from) + ")";
  const double x1 = frame.axis.at(from, false);
  const double x2 = frame.axis.at(to, true);
  const std::vector<Break>& breaks = frame.axis.breaks();
  if (std::any_of(breaks.begin(), breaks.end(), [&](const Break& each) {
        return each.begin == from && each.length == to - from;
      })) {
    const Span span = breakPixels(x1, x2);
    painter.mark(MarkKind::Cut, PictureInk::Filler, span, kLaneY, kLaneHeight, title, from, to);
    painter.zigzag(span, lengthText(to - from));
    return;
  }
  // Only filler with a whole pixel of its own: the rest lies under data.
  if (std::floor(x2) - std::ceil(x1) < 1) return;
  painter.mark(MarkKind::Filler, PictureInk::Filler, pixelsOf(x1, x2, frame.right), kLaneY,
               kLaneHeight, title, from, to);
}

// The addresses an image that passes the top does not reach, between its part
// from 0 and its origin.
void drawTop(Painter& painter, const Frame& frame) {
  const std::uint64_t seam = frame.digest.seam();
  const Span span = breakPixels(frame.axis.at(seam, true), frame.axis.at(seam, false));
  const std::uint64_t outside = (std::uint64_t{1} << 32U) - frame.digest.length();
  painter.mark(MarkKind::Top, PictureInk::Background, span, kLaneY, kLaneHeight,
               "not in the image " + hex8(seam) + "-" + hex8(seam + outside - 1) + " (" +
                   bytesText(outside) + ")",
               seam, seam);
  painter.zigzag(span, lengthText(outside));
}

// Filler and cut holes between the marks of data, and the top of the address space.
void drawHoles(Painter& painter, const Frame& frame, ImageFormat format,
               const std::vector<PictureMark>& data) {
  const std::uint64_t seam = frame.digest.seam();
  const auto between = [&](std::uint64_t from, std::uint64_t to) {
    if (from < seam && seam < to) {
      drawStretch(painter, frame, format, from, seam);
      drawStretch(painter, frame, format, seam, to);
    } else {
      drawStretch(painter, frame, format, from, to);
    }
  };
  std::uint64_t end = 0;
  for (const PictureMark& mark : data) {
    between(end, mark.from);
    end = mark.to;
  }
  between(end, frame.digest.length());
  if (seam < frame.digest.length()) drawTop(painter, frame);
}

// Placed damaged blocks in address order on their lane; grouped ones that fall in
// the same pixel column are drawn as one mark.
void drawDamaged(Painter& painter, const Frame& frame, std::vector<const DamagedGroup*> placed) {
  const PictureDigest& digest = frame.digest;
  const auto positionOf = [&digest](const DamagedGroup* group) {
    return digest.positionOf(*group->begin);
  };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const auto* a, const auto* b) { return positionOf(a) < positionOf(b); });
  std::optional<DamagedGroup> merged;
  std::uint64_t mergedFrom = 0;
  std::uint64_t mergedTo = 0;
  Span mergedSpan;
  for (const DamagedGroup* group : placed) {
    const std::uint64_t from = positionOf(group);
    // A block across the top of the address space is drawn by its first part.
    const std::uint64_t to = std::min(from + (group->end - *group->begin),
                                      from < digest.seam() ? digest.seam() : digest.length());
    const Span span = frame.pixels(from, to);
    if (digest.damagedGrouped() && merged && span.x <= mergedSpan.x) {
      mergeDamaged(*merged, *group);
      mergedTo = std::max(mergedTo, to);
      mergedSpan.end = std::max(mergedSpan.end, span.end);
      continue;
    }
    if (merged) damagedMark(painter, *merged, mergedSpan, mergedFrom, mergedTo);
    merged = *group;
    mergedFrom = from;
    mergedTo = to;
    mergedSpan = span;
  }
  if (merged) damagedMark(painter, *merged, mergedSpan, mergedFrom, mergedTo);
}

// Damaged blocks never placed, in file order, spread over `width` pixels from `x`: a
// mark each while each gets kMinUnplacedWidth, else neighbours grouped so that they do.
void drawUnplaced(Painter& painter, const std::vector<const DamagedGroup*>& unplaced, int x,
                  int width) {
  if (unplaced.empty()) return;
  const std::size_t marks =
      std::min(unplaced.size(), static_cast<std::size_t>(std::max(1, width / kMinUnplacedWidth)));
  for (std::size_t i = 0; i < marks; ++i) {
    const std::size_t first = i * unplaced.size() / marks;
    const std::size_t end = (i + 1) * unplaced.size() / marks;
    DamagedGroup group = *unplaced[first];
    for (std::size_t k = first + 1; k < end; ++k) mergeDamaged(group, *unplaced[k]);
    const int from = x + static_cast<int>(i * static_cast<std::size_t>(width) / marks);
    const int to = x + static_cast<int>((i + 1) * static_cast<std::size_t>(width) / marks);
    damagedMark(painter, group, {from, to}, 0, 0);
  }
}

// The legend's entry for each kind of damage the blocks show.
void addDamageLegend(Legend& legend, const PictureDigest& digest) {
  const EventCounts& kinds = digest.damagedKinds();
  for (std::size_t k = 0; k < kBlockEventKinds; ++k) {
    if (kinds[k] > 0)
      legend.emplace_back(inkOf(static_cast<BlockEvent>(k)), kBlockEventNames[k].words);
  }
}

}  // namespace

void flashPicture(Picture& picture, const PictureDigest& digest, ImageFormat format) {
  const std::vector<DamagedGroup> damaged = digest.damaged();
  std::vector<const DamagedGroup*> placed;
  std::vector<const DamagedGroup*> unplaced;
  for (const DamagedGroup& group : damaged) (group.begin ? placed : unplaced).push_back(&group);
  const int right = picture.width - kMargin - (unplaced.empty() ? 0 : kSlotWidth + kSlotGap);
  Painter painter(picture);
  // Its place is taken first: the cuts' lengths find room around it.
  if (!unplaced.empty())
    painter.label(picture.width - kMargin, TextAnchor::End, kNotPlaced, kCutLabelY);

  const Axis axis(digest.breaks(), digest.uncutLength(), kMargin, right);
  const Frame frame{digest, axis, right};
  const std::vector<PictureMark> data = dataMarks(frame);
  drawHoles(painter, frame, format, data);
  picture.marks.insert(picture.marks.end(), data.begin(), data.end());
  drawDamaged(painter, frame, std::move(placed));
  drawUnplaced(painter, unplaced, right + kSlotGap, kSlotWidth);
  drawAxis(painter, axis, digest.length(), digest.seam(),
           [&digest](std::uint64_t position) { return digest.addressAt(position); });

  Legend legend{
      {PictureInk::Data, "data"},
      {PictureInk::Filler, format == ImageFormat::Raw ? "filler (0xFF)" : "hole (left out)"}};
  addDamageLegend(legend, digest);
  painter.legend(legend);
}

void emptyImagePicture(Picture& picture, const PictureDigest& digest) {
  const std::vector<DamagedGroup> damaged = digest.damaged();
  const int right = picture.width - kMargin;
  Painter painter(picture);
  painter.label(right, TextAnchor::End, kNotPlaced, kCutLabelY);
  painter.text(kMargin, kLaneY + 18, TextAnchor::Start, "The image is empty.");
  std::vector<const DamagedGroup*> all;
  for (const DamagedGroup& group : damaged) all.push_back(&group);
  drawUnplaced(painter, all, kMargin, right - kMargin);
  Legend legend;
  addDamageLegend(legend, digest);
  painter.legend(legend);
}

}  // namespace drelvik::picture
