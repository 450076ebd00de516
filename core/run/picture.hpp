// The picture of a run, computed once for every front end: where the image's
// data, filler and damaged blocks lie along one address axis (Flash), or the
// file's header, prologue and payload (Loader). Plain data in pixels: marks
// (rectangles, each with the title a person sees on hover), lines and texts,
// in the order they are drawn, on a background of colourOf(Background); a
// front end only paints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"

namespace drelvik {

// What a mark, line or text is painted with; colourOf() gives its colour.
enum class PictureInk : std::uint8_t {
  Background,
  Data,
  Filler,
  Break,  // the zigzag of a cut hole, or of the top of the address space
  Invalid,
  Truncated,
  OutOfRange,
  Overlaps,
  Header,
  Prologue,
  Payload,
  Axis,  // the axis, its ticks and every text
};

// 0xRRGGBB.
std::uint32_t colourOf(PictureInk ink);
PictureInk inkOf(BlockEvent event);

// What a mark stands for.
enum class MarkKind : std::uint8_t {
  Data,           // one run of data
  MergedData,     // runs closer together than a pixel
  Filler,         // a stretch without data (0xFF in a raw image, left out in the others)
  Cut,            // a long hole drawn as a break; its length is written below it
  Top,            // the top of the address space, where an image that passes it goes on at 0
  Damaged,        // one damaged block
  MergedDamaged,  // damaged blocks closer together than a pixel
  Part,           // a loader file's header, prologue or payload
  Swatch,         // the legend's sample of an ink
};

struct PictureMark {
  MarkKind kind = MarkKind::Data;
  PictureInk ink = PictureInk::Data;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string title;  // shown on hover; empty for a swatch
  // Where it lies on the axis: positions in address order (PictureDigest's),
  // from `from` up to, not including, `to`; for a damaged block never placed
  // both are 0. Tests and tools read them; painting does not.
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

struct PictureLine {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  PictureInk ink = PictureInk::Axis;
};

enum class TextAnchor : std::uint8_t { Start, Middle, End };

struct PictureText {
  int x = 0;
  int y = 0;  // the baseline
  TextAnchor anchor = TextAnchor::Start;
  std::string text;  // ASCII
};

struct Picture {
  int width = 0;
  int height = 0;
  int fontSize = 11;  // pixels; a generic sans-serif font
  std::vector<PictureMark> marks;
  std::vector<PictureLine> lines;
  std::vector<PictureText> texts;
};

inline constexpr int kPictureWidth = 960;  // drelvik-cli's and the module's
inline constexpr int kMinPictureWidth = 320;
inline constexpr int kMaxPictureWidth = static_cast<int>(PictureDigest::kColumns);

// The picture of a run `width` pixels wide (kept within the limits above) from
// its report: Flash from the report's digest (report.keepPicture), Loader from
// its two parts; `format` names the filler in the legend. A run that got no
// image or parts draws only a line of text saying so.
Picture drawPicture(const RunReport& report, ProcessMode mode, ImageFormat format, int width);
// The same from a digest made elsewhere (PictureDigest::of a kept report).
Picture drawPicture(const PictureDigest& digest, const RunReport& report, ProcessMode mode,
                    ImageFormat format, int width);

// "1.0 GiB", "16 B": a hole's length as a cut writes it.
std::string lengthText(std::uint64_t bytes);

}  // namespace drelvik
