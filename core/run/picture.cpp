// The picture of a run: which picture a report gets, and the texts every
// picture shares.
#include "core/run/picture.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/run/picture_painter.hpp"
#include "core/run/picture_parts.hpp"

namespace drelvik {
namespace {

// Sets the height as well, since a picture that holds only this text gets no other layout.
void message(Picture& picture, const char* text) {
  picture.texts.push_back({picture::kMargin, picture::kLaneY + 18, TextAnchor::Start, text});
  picture.height = picture::kLaneY + picture::kLaneHeight + picture::kMargin;
}

}  // namespace

// Below 1024 the count is exact; above, one decimal: 1536 gives "1.5 KiB".
std::string lengthText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> kUnits{"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // One that would be written 1024.0 of a unit is 1.0 of the next.
  while (value >= 1023.95 && unit + 1 < kUnits.size()) {
    // 1048570 bytes are 1023.99 KiB, which would print as 1024.0, so one more division makes them
    // "1.0 MiB". The loop stops at TiB, the last unit.
    value /= 1024;
    ++unit;
  }
  // Room enough for the largest count: 2^64 bytes print as "16777216.0 TiB".
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
  return text.data();
}

// The width is clamped first because the parts are laid out from picture.width. The checks then
// run from the header to the image, so the first thing that went wrong gives the message.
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
      picture::loaderPicture(picture, *report.loader);
    } else {
      message(picture, "No picture: the file was not split.");
    }
  } else if (!digest.hasImage() || (digest.length() == 0 && digest.damagedCount() == 0)) {
    message(picture, "No picture: the image is empty.");
  } else if (digest.length() == 0) {
    // No data, but damaged blocks: the check above let this through so that they are still drawn.
    picture::emptyImagePicture(picture, digest);
  } else {
    picture::flashPicture(picture, digest, format);
  }
  return picture;
}

Picture drawPicture(const RunReport& report, ProcessMode mode, ImageFormat format, int width) {
  return drawPicture(report.picture, report, mode, format, width);
}

}  // namespace drelvik
