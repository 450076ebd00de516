// The loader's picture: the file's header, prologue and payload along its offsets.
#include <algorithm>
#include <vector>

#include "core/format/babe_header.hpp"
#include "core/run/picture_axis.hpp"
#include "core/run/picture_parts.hpp"

namespace drelvik::picture {

void loaderPicture(Picture& picture, const LoaderFacts& loader) {
  const int right = picture.width - kMargin;
  Painter painter(picture);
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
  Legend legend;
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

}  // namespace drelvik::picture
