// The picture of a run: marks, lines and texts in pixels, from the report.
#include "core/run/picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/format/babe_header.hpp"
#include "core/format/number_forms.hpp"

namespace drelvik {
namespace {

// Where things stand, top to bottom.
constexpr int kMargin = 8;
constexpr int kLaneY = 6;  // runs of data, filler, cut holes
constexpr int kLaneHeight = 28;
constexpr int kDamageY = 38;  // damaged blocks
constexpr int kDamageHeight = 12;
constexpr int kAxisY = 55;
constexpr int kTickLength = 4;
constexpr int kLabelY = 70;     // the ticks' addresses
constexpr int kCutLabelY = 84;  // the cut holes' lengths
constexpr int kLegendY = 105;   // the first row's swatches
constexpr int kLegendRow = 16;
constexpr int kSwatch = 10;
constexpr double kCharWidth = 7.0;  // a generous guess for an 11-pixel sans-serif
constexpr int kLabelGap = 8;
constexpr int kTickSpacing = 100;  // round ticks at least this far apart
constexpr int kSlotWidth = 40;     // damaged blocks never placed, right of the axis
constexpr int kSlotGap = 10;
constexpr int kMinUnplacedWidth = 4;  // wide enough to point at

int textWidth(const std::string& text) {
  return static_cast<int>(std::ceil(static_cast<double>(text.size()) * kCharWidth));
}

std::string hex8(std::uint64_t value) { return "0x" + hexDigits(value, 8); }

// "1 byte", "16 bytes".
std::string bytesText(std::uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// One mark's pixels: at least one, wherever its stretch falls.
struct Span {
  int x = 0;
  int end = 0;
};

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
  if (group.address) title += " at " + hex8(static_cast<std::uint32_t>(*group.address));
  return title + ": " + eventWords(group.events);
}

PictureInk groupInk(const DamagedGroup& group) {
  if (group.count == 1 && !group.events.list().empty()) return inkOf(group.events.list()[0]);
  const auto most = std::max_element(group.kinds.begin(), group.kinds.end());
  return inkOf(static_cast<BlockEvent>(most - group.kinds.begin()));
}

// A break in the axis: a long hole, or the top of the address space (no length).
struct Break {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
  bool top = false;
};

class Painter {
 public:
  Painter(Picture& picture, int right) : picture_(picture), right_(right) {}

  void mark(MarkKind kind, PictureInk ink, Span span, int y, int height, std::string title,
            std::uint64_t from, std::uint64_t to) {
    picture_.marks.push_back(
        {kind, ink, span.x, y, span.end - span.x, height, std::move(title), from, to});
  }
  void line(int x1, int y1, int x2, int y2, PictureInk ink = PictureInk::Axis) {
    picture_.lines.push_back({x1, y1, x2, y2, ink});
  }
  void text(int x, int y, TextAnchor anchor, std::string text) {
    picture_.texts.push_back({x, y, anchor, std::move(text)});
  }
  // A label on the tick row unless it would run into one there already.
  bool label(int x, TextAnchor anchor, const std::string& words, int row = kLabelY) {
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
  // A break's length under it, or beside it where breaks lie close together.
  void cutLabel(Span span, const std::string& words) {
    if (label((span.x + span.end) / 2, TextAnchor::Middle, words, kCutLabelY)) return;
    if (label(span.x, TextAnchor::Start, words, kCutLabelY)) return;
    if (label(span.end, TextAnchor::End, words, kCutLabelY)) return;
    label((span.x + span.end) / 2, TextAnchor::Middle, words, kCutLabelY + kLegendRow - 4);
  }
  // The legend's entries, left to right, in rows as wide as the picture.
  void legend(const std::vector<std::pair<PictureInk, std::string>>& entries) {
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
  int right() const { return right_; }

 private:
  struct Taken {
    int row;
    int from;
    int to;
  };
  Picture& picture_;
  int right_;
  std::vector<Taken> labels_;
};

// Positions along the axis, in pixels: the stretches between breaks at one
// scale, each break a fixed width.
class Axis {
 public:
  Axis(std::vector<Break> breaks, std::uint64_t uncut, int left, int right)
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

  // Where `position` lies: a start lies after a break that begins there, an
  // end before it.
  double at(std::uint64_t position, bool end) const {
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
  double scale() const { return scale_; }
  const std::vector<Break>& breaks() const { return breaks_; }
  bool breakWithin(std::uint64_t from, std::uint64_t to) const {
    return std::any_of(breaks_.begin(), breaks_.end(), [from, to](const Break& each) {
      return each.begin >= from && each.begin <= to;
    });
  }

 private:
  std::vector<Break> breaks_;
  int left_;
  double breakWidth_ = 0;
  double scale_ = 0;
};

// Round ticks, powers of two apart, at least kTickSpacing pixels apart.
void roundTicks(Painter& painter, const Axis& axis, std::uint64_t firstAddress,
                std::uint64_t segmentStart, std::uint64_t segmentEnd) {
  if (axis.scale() <= 0) return;
  const double wanted = kTickSpacing / axis.scale();
  std::uint64_t step = 1;
  while (static_cast<double>(step) < wanted && step < (std::uint64_t{1} << 32U)) step <<= 1U;
  const std::uint64_t lastAddress = firstAddress + (segmentEnd - segmentStart) - 1;
  for (std::uint64_t tick = (firstAddress + step - 1) / step * step; tick <= lastAddress;
       tick += step) {
    const std::uint64_t position = segmentStart + (tick - firstAddress);
    const int x = static_cast<int>(std::lround(axis.at(position, false)));
    if (painter.label(x, TextAnchor::Middle, hex8(tick))) {
      painter.line(x, kAxisY, x, kAxisY + kTickLength);
    }
  }
}

// The axis line between breaks, its ticks and the addresses at its ends. `seam` is
// where the part from the origin starts after the top of the address space (or
// `length`).
void drawAxis(Painter& painter, const Axis& axis, std::uint64_t length, std::uint64_t seam,
              const std::function<std::uint64_t(std::uint64_t)>& addressAt) {
  struct Segment {
    std::uint64_t from;
    std::uint64_t to;
  };
  std::vector<Segment> segments;
  std::uint64_t from = 0;
  for (const Break& each : axis.breaks()) {
    if (each.begin > from) segments.push_back({from, each.begin});
    from = each.begin + each.length;
  }
  if (length > from) segments.push_back({from, length});
  for (const Segment& segment : segments) {
    const int x1 = static_cast<int>(std::lround(axis.at(segment.from, false)));
    const int x2 = std::max(x1 + 1, static_cast<int>(std::lround(axis.at(segment.to, true))));
    painter.line(x1, kAxisY, x2, kAxisY);
  }
  if (length == 0) return;
  // The image's lowest address and its highest, whatever lies at its ends (a cut
  // hole too); the origin of one that passes the top; each stretch's first after
  // a break; then round ones where there is room.
  const auto startAt = [&](std::uint64_t position) {
    const int x = static_cast<int>(std::lround(axis.at(position, false)));
    if (painter.label(x, TextAnchor::Start, hex8(addressAt(position))))
      painter.line(x, kAxisY, x, kAxisY + kTickLength);
  };
  startAt(0);
  const int end = static_cast<int>(std::lround(axis.at(length, true))) - 1;
  if (painter.label(end + 1, TextAnchor::End, hex8(addressAt(length - 1))))
    painter.line(end, kAxisY, end, kAxisY + kTickLength);
  if (seam < length) startAt(seam);
  for (const Segment& segment : segments)
    if (segment.from > 0 && segment.from != seam) startAt(segment.from);
  for (const Segment& segment : segments)
    roundTicks(painter, axis, addressAt(segment.from), segment.from, segment.to);
}

constexpr const char* kNotPlaced = "not placed";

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
    painter.mark(group.count == 1 ? MarkKind::Damaged : MarkKind::MergedDamaged, groupInk(group),
                 {from, to}, kDamageY, kDamageHeight, blockTitle(group), 0, 0);
  }
}

// The legend's entry for each kind of damage the blocks show.
void addDamageLegend(std::vector<std::pair<PictureInk, std::string>>& legend,
                     const std::vector<DamagedGroup>& damaged) {
  EventCounts kinds{};
  for (const DamagedGroup& group : damaged)
    for (std::size_t k = 0; k < kBlockEventKinds; ++k) kinds[k] += group.kinds[k];
  for (std::size_t k = 0; k < kBlockEventKinds; ++k) {
    if (kinds[k] > 0)
      legend.emplace_back(inkOf(static_cast<BlockEvent>(k)), kBlockEventNames[k].words);
  }
}

struct OpenMark {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;
  Span span;
};

void flashPicture(Picture& picture, const PictureDigest& digest, ImageFormat format) {
  const std::vector<DamagedGroup> damaged = digest.damaged();
  const bool anyUnplaced = std::any_of(damaged.begin(), damaged.end(),
                                       [](const DamagedGroup& group) { return !group.begin; });
  const int left = kMargin;
  const int right = picture.width - kMargin - (anyUnplaced ? kSlotWidth + kSlotGap : 0);
  Painter painter(picture, right);
  // Its place is taken first: the cuts' lengths find room around it.
  if (anyUnplaced) painter.label(picture.width - kMargin, TextAnchor::End, kNotPlaced, kCutLabelY);

  std::vector<Break> breaks;
  for (const PictureDigest::Stretch& hole : digest.longHoles())
    breaks.push_back({hole.begin, hole.length, false});
  if (digest.seam() < digest.length()) breaks.push_back({digest.seam(), 0, true});
  std::sort(breaks.begin(), breaks.end(), [](const Break& a, const Break& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.length < b.length;
  });
  const Axis axis(breaks, digest.uncutLength(), left, right);
  const auto address = [&digest](std::uint64_t position) { return digest.addressAt(position); };
  const auto range = [&](std::uint64_t from, std::uint64_t to) {
    return hex8(address(from)) + "-" + hex8(address(to - 1));
  };

  // Runs of data, a column at a time: runs that start in the same pixel column
  // become one mark, and so do the pieces of a run that goes on from one column
  // into the next.
  std::vector<PictureMark> data;
  std::optional<OpenMark> open;
  const auto close = [&] {
    if (!open) return;
    std::string title =
        open->runs == 1
            ? "data " + range(open->from, open->to) + " (" + bytesText(open->bytes) + ")"
            : std::to_string(open->runs) + " runs " + range(open->from, open->to) + " (" +
                  bytesText(open->bytes) + " of data)";
    data.push_back({open->runs == 1 ? MarkKind::Data : MarkKind::MergedData, PictureInk::Data,
                    open->span.x, kLaneY, open->span.end - open->span.x, kLaneHeight,
                    std::move(title), open->from, open->to});
    open.reset();
  };
  for (const PictureDigest::Column& column : digest.columns()) {
    if (column.dataBytes == 0) continue;
    const Span span =
        pixelsOf(axis.at(column.firstStart, false), axis.at(column.lastEnd, true), right);
    if (open && !axis.breakWithin(open->to, column.firstStart) &&
        (column.firstStart == open->to || span.x <= open->span.x)) {
      open->to = column.lastEnd;
      open->runs += column.runStarts;
      open->bytes += column.dataBytes;
      open->span.end = std::max(open->span.end, span.end);
      continue;
    }
    close();
    open = OpenMark{column.firstStart, column.lastEnd, column.runStarts, column.dataBytes, span};
  }
  close();

  // What lies between the marks of data: filler, or a long hole cut short. Only a raw
  // image writes filler there; the other formats leave a hole.
  const std::string fillerWord = format == ImageFormat::Raw ? "filler " : "hole ";
  const auto stretch = [&](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    const auto hole = std::find_if(breaks.begin(), breaks.end(), [&](const Break& each) {
      return !each.top && each.begin == from && each.length == to - from;
    });
    const std::string title = fillerWord + range(from, to) + " (" + bytesText(to - from) + ")";
    const double x1 = axis.at(from, false);
    const double x2 = axis.at(to, true);
    if (hole != breaks.end()) {
      // The break's own pixels, clear of the data beside it.
      const int start = static_cast<int>(std::ceil(x1));
      const Span span{start, std::max(start + 1, static_cast<int>(std::floor(x2)))};
      painter.mark(MarkKind::Cut, PictureInk::Filler, span, kLaneY, kLaneHeight, title, from, to);
      const int middle = (span.x + span.end) / 2;
      for (const int dx : {-3, 2}) {
        painter.line(middle + dx - 3, kLaneY + kLaneHeight - 4, middle + dx + 3, kLaneY + 4,
                     PictureInk::Break);
      }
      painter.cutLabel(span, "// " + lengthText(to - from));
      return;
    }
    // Only filler with a whole pixel of its own: the rest lies under data.
    if (std::floor(x2) - std::ceil(x1) < 1) return;
    painter.mark(MarkKind::Filler, PictureInk::Filler, pixelsOf(x1, x2, right), kLaneY, kLaneHeight,
                 title, from, to);
  };
  const auto between = [&](std::uint64_t from, std::uint64_t to) {
    if (from < digest.seam() && digest.seam() < to) {
      stretch(from, digest.seam());
      stretch(digest.seam(), to);
    } else {
      stretch(from, to);
    }
  };
  std::uint64_t end = 0;
  for (const PictureMark& mark : data) {
    between(end, mark.from);
    end = mark.to;
  }
  between(end, digest.length());
  if (digest.seam() < digest.length()) {
    // The addresses the image does not reach, between its part from 0 and its origin.
    const int start = static_cast<int>(std::ceil(axis.at(digest.seam(), true)));
    const Span span{
        start, std::max(start + 1, static_cast<int>(std::floor(axis.at(digest.seam(), false))))};
    const std::uint64_t below = digest.seam();
    const std::uint64_t outside = (std::uint64_t{1} << 32U) - digest.length();
    painter.mark(MarkKind::Top, PictureInk::Background, span, kLaneY, kLaneHeight,
                 "not in the image " + hex8(below) + "-" + hex8(below + outside - 1) + " (" +
                     bytesText(outside) + ")",
                 digest.seam(), digest.seam());
    const int middle = (span.x + span.end) / 2;
    for (const int dx : {-3, 2}) {
      painter.line(middle + dx - 3, kLaneY + kLaneHeight - 4, middle + dx + 3, kLaneY + 4,
                   PictureInk::Break);
    }
    painter.cutLabel(span, "// " + lengthText(outside));
  }
  picture.marks.insert(picture.marks.end(), data.begin(), data.end());

  // Damaged blocks on a lane of their own; those never placed right of the axis.
  std::vector<const DamagedGroup*> placed;
  std::vector<const DamagedGroup*> unplaced;
  for (const DamagedGroup& group : damaged) (group.begin ? placed : unplaced).push_back(&group);
  const auto positionOf = [&digest](const DamagedGroup& group) {
    return digest.positionOf(*group.begin);
  };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const auto* a, const auto* b) { return positionOf(*a) < positionOf(*b); });
  std::optional<DamagedGroup> merged;
  std::uint64_t mergedFrom = 0;
  std::uint64_t mergedTo = 0;
  Span mergedSpan;
  const auto flush = [&] {
    if (!merged) return;
    painter.mark(merged->count == 1 ? MarkKind::Damaged : MarkKind::MergedDamaged,
                 groupInk(*merged), mergedSpan, kDamageY, kDamageHeight, blockTitle(*merged),
                 mergedFrom, mergedTo);
    merged.reset();
  };
  for (const DamagedGroup* group : placed) {
    const std::uint64_t from = positionOf(*group);
    // A block across the top of the address space is drawn by its first part.
    const std::uint64_t to = std::min(from + (group->end - *group->begin),
                                      from < digest.seam() ? digest.seam() : digest.length());
    const Span span = pixelsOf(axis.at(from, false), axis.at(to, true), right);
    if (digest.damagedGrouped() && merged && span.x <= mergedSpan.x) {
      mergeDamaged(*merged, *group);
      mergedTo = std::max(mergedTo, to);
      mergedSpan.end = std::max(mergedSpan.end, span.end);
      continue;
    }
    flush();
    merged = *group;
    mergedFrom = from;
    mergedTo = to;
    mergedSpan = span;
  }
  flush();
  drawUnplaced(painter, unplaced, right + kSlotGap, kSlotWidth);

  drawAxis(painter, axis, digest.length(), digest.seam(), address);

  std::vector<std::pair<PictureInk, std::string>> legend{
      {PictureInk::Data, "data"},
      {PictureInk::Filler, format == ImageFormat::Raw ? "filler (0xFF)" : "hole (left out)"}};
  addDamageLegend(legend, damaged);
  painter.legend(legend);
}

// An image without a byte: its damaged blocks, none of them placed, across the width.
void emptyImagePicture(Picture& picture, const PictureDigest& digest) {
  const std::vector<DamagedGroup> damaged = digest.damaged();
  const int right = picture.width - kMargin;
  Painter painter(picture, right);
  painter.label(right, TextAnchor::End, kNotPlaced, kCutLabelY);
  painter.text(kMargin, kLaneY + 18, TextAnchor::Start, "The image is empty.");
  std::vector<const DamagedGroup*> all;
  for (const DamagedGroup& group : damaged) all.push_back(&group);
  drawUnplaced(painter, all, kMargin, right - kMargin);
  std::vector<std::pair<PictureInk, std::string>> legend;
  addDamageLegend(legend, damaged);
  painter.legend(legend);
}

void loaderPicture(Picture& picture, const LoaderFacts& loader) {
  const int right = picture.width - kMargin;
  Painter painter(picture, right);
  struct Part {
    const char* name;
    PictureInk ink;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Part> parts{
      {"header", PictureInk::Header, 0, std::min<std::uint64_t>(kHeaderSize, loader.fileSize)}};
  if (loader.prologue && loader.payload) {
    parts.push_back(
        {"prologue", PictureInk::Prologue, loader.prologue->offset, loader.prologue->size});
    parts.push_back({"payload", PictureInk::Payload, loader.payload->offset, loader.payload->size});
  } else if (loader.fileSize > kHeaderSize) {
    parts.push_back({"not split", PictureInk::Filler, kHeaderSize, loader.fileSize - kHeaderSize});
  }
  const Axis axis({}, loader.fileSize, kMargin, right);
  std::vector<std::pair<PictureInk, std::string>> legend;
  for (const Part& part : parts) {
    if (part.size == 0) continue;
    const std::uint64_t end = part.offset + part.size;
    painter.mark(MarkKind::Part, part.ink,
                 pixelsOf(axis.at(part.offset, false), axis.at(end, true), right), kLaneY,
                 kLaneHeight,
                 std::string(part.name) + " " + hex8(part.offset) + "-" + hex8(end - 1) + " (" +
                     bytesText(part.size) + ")",
                 part.offset, end);
    legend.emplace_back(part.ink, part.name);
  }
  drawAxis(painter, axis, loader.fileSize, loader.fileSize,
           [](std::uint64_t offset) { return offset; });
  painter.legend(legend);
}

void message(Picture& picture, const char* text) {
  picture.texts.push_back({kMargin, kLaneY + 18, TextAnchor::Start, text});
  picture.height = kLaneY + kLaneHeight + kMargin;
}

}  // namespace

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

std::string lengthText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> kUnits{"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // One that would be written 1024.0 of a unit is 1.0 of the next.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

Picture drawPicture(const PictureDigest& digest, const RunReport& report, ProcessMode mode,
                    ImageFormat format, int width) {
  Picture picture;
  picture.width = std::clamp(width, kMinPictureWidth, kMaxPictureWidth);
  if (!report.header.valid && !report.header.read) {
    message(picture, "No picture: the header was not read.");
  } else if (!report.header.valid) {
    message(picture, "No picture: the header is not valid.");
  } else if (mode == ProcessMode::Loader) {
    if (report.loader) {
      loaderPicture(picture, *report.loader);
    } else {
      message(picture, "No picture: the file was not split.");
    }
  } else if (!digest.hasImage() || (digest.length() == 0 && digest.damagedCount() == 0)) {
    message(picture, "No picture: the image is empty.");
  } else if (digest.length() == 0) {
    emptyImagePicture(picture, digest);
  } else {
    flashPicture(picture, digest, format);
  }
  return picture;
}

Picture drawPicture(const RunReport& report, ProcessMode mode, ImageFormat format, int width) {
  return drawPicture(report.picture, report, mode, format, width);
}

}  // namespace drelvik
