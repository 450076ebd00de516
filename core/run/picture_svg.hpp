// The picture as an SVG 1.1 document: each mark a rectangle with its title,
// no script, a generic font.
#pragma once

#include <string>

#include "core/run/picture.hpp"

namespace drelvik {

std::string pictureSvg(const Picture& picture);

}  // namespace drelvik
