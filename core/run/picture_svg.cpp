// The picture written out as SVG.
#include "core/run/picture_svg.hpp"

#include <array>
#include <cstdio>

namespace drelvik {
namespace {

// Turns an ink into an SVG colour such as "#0A0B0C". The buffer holds exactly the hash sign, six
// digits and the terminating null, so colourOf's value has to stay within 24 bits: a seventh digit
// would be cut off by snprintf.
std::string colour(PictureInk ink) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "#%06X", static_cast<unsigned>(colourOf(ink)));
  return text.data();
}

// Text as XML character data or an attribute's value.
void escaped(std::string& out, const std::string& text) {
  // Works byte by byte and appends to what is already in out. Bytes other than these four pass
  // through unchanged, so a title "a<b" becomes "a&lt;b".
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

const char* anchorName(TextAnchor anchor) {
  switch (anchor) {
    case TextAnchor::Start:
      return "start";
    case TextAnchor::Middle:
      return "middle";
    case TextAnchor::End:
      return "end";
  }
  // Reached only by a value outside the enumerators; it falls back to SVG's own default anchor.
  return "start";
}

}  // namespace

// Builds the whole document in one string. SVG paints in document order, so the background comes
// first, then marks, lines and texts, and later elements cover earlier ones.
std::string pictureSvg(const Picture& picture) {
  const std::string width = std::to_string(picture.width);
  const std::string height = std::to_string(picture.height);
  std::string out;
  // Only an estimate to save reallocations: 10 marks and 5 texts reserve 256 + 1200 + 400 = 1856
  // bytes, and the string still grows if titles are longer.
  out.reserve(256 + picture.marks.size() * 120 + picture.texts.size() * 80);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + width +
         "\" height=\"" + height + "\" viewBox=\"0 0 " + width + ' ' + height + "\">\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + height + "\" fill=\"" +
         colour(PictureInk::Background) + "\"/>\n";
  for (const PictureMark& mark : picture.marks) {
    out += "<rect x=\"" + std::to_string(mark.x) + "\" y=\"" + std::to_string(mark.y) +
           "\" width=\"" + std::to_string(mark.width) + "\" height=\"" +
           std::to_string(mark.height) + "\" fill=\"" + colour(mark.ink) + '"';
    // A mark without a title, such as a legend swatch, is closed at once, so no empty tooltip
    // element is written.
    if (mark.title.empty()) {
      out += "/>\n";
      continue;
    }
    out += "><title>";
    escaped(out, mark.title);
    out += "</title></rect>\n";
  }
  for (const PictureLine& line : picture.lines) {
    // Half-pixel positions keep a one-pixel line on one column or row.
    out += "<line x1=\"" + std::to_string(line.x1) + ".5\" y1=\"" + std::to_string(line.y1) +
           ".5\" x2=\"" + std::to_string(line.x2) + ".5\" y2=\"" + std::to_string(line.y2) +
           ".5\" stroke=\"" + colour(line.ink) + "\" stroke-width=\"1\"/>\n";
  }
  // The group carries font, size and fill for the texts inside it, which therefore state only
  // their position and anchor.
  out += "<g font-family=\"sans-serif\" font-size=\"" + std::to_string(picture.fontSize) +
         "\" fill=\"" + colour(PictureInk::Axis) + "\">\n";
  for (const PictureText& text : picture.texts) {
    out += "<text x=\"" + std::to_string(text.x) + "\" y=\"" + std::to_string(text.y) + '"';
    // "start" is the default in SVG, so the attribute is written only for the other anchors.
    if (text.anchor != TextAnchor::Start)
      out += std::string(" text-anchor=\"") + anchorName(text.anchor) + '"';
    out += '>';
    escaped(out, text.text);
    out += "</text>\n";
  }
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace drelvik
