// The pictures drawPicture chooses between, each drawn into a picture whose width
// is set.
#pragma once

#include "core/base/picture_digest.hpp"
#include "core/run/picture.hpp"

namespace drelvik::picture {

// An image with bytes: its data, holes and breaks, damaged blocks and legend.
void flashPicture(Picture& picture, const PictureDigest& digest, ImageFormat format);
// An image without a byte: its damaged blocks, none of them placed, across the width.
void emptyImagePicture(Picture& picture, const PictureDigest& digest);
// A loader file's header, prologue and payload.
void loaderPicture(Picture& picture, const LoaderFacts& loader);

}  // namespace drelvik::picture
