// The files the picture is shown with: holes, overlaps and damaged blocks side by side; a
// sparse image of 1.5 GiB whose few runs lie far apart; an image that passes 0xFFFFFFFF and
// goes on at 0. Built in memory; the sparse one stays small as a file (its blocks are few).
#pragma once

#include <string>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

struct PictureFile {
  std::string name;
  Bytes bytes;
};

// Runs with holes between them, a block over earlier data, one out of range (below the
// origin), one whose stated size is false (compensated: it takes the rest of the file),
// and so one more whose header the file no longer holds (truncated).
inline Bytes damagedPictureFile() {
  std::vector<Block> blocks{block(0x08000000, 0x4000, 1), block(0x08006000, 0x2000, 2),
                            block(0x08007000, 0x1800, 3), block(0x0800A000, 0x10, 4),
                            block(0x0800C000, 0x3000, 5), block(0x00001000, 0x100, 6),
                            block(0x08011000, 0x400, 7)};
  blocks.push_back(Block(0x08012000, pattern(0x800, 8), -1));
  return flashFile(blocks, 0x21, static_cast<std::int32_t>(blocks.size() + 1));
}

// 1.5 GiB from the first block to the end of the last, with 16-byte runs beside holes of
// hundreds of megabytes.
inline Bytes sparsePictureFile() {
  return flashFile({block(0x10000000, 0x10000, 1), block(0x10020000, 0x10, 2),
                    block(0x30000000, 0x1000, 3), block(0x3000F000, 0x10, 4),
                    block(0x6FFFF000, 0x1000, 5)});
}

// From 0xFFFF0000 past the top of the address space on to 0x00008000.
inline Bytes wrappingPictureFile() {
  return flashFile({block(0xFFFF0000, 0x6000, 1), block(0xFFFFC000, 0x5000, 2),
                    block(0x00002000, 0x800, 3), block(0x00006000, 0x2000, 4)});
}

inline std::vector<PictureFile> pictureFiles() {
  return {{"damaged.mbn", damagedPictureFile()},
          {"sparse.mbn", sparsePictureFile()},
          {"wrapping.mbn", wrappingPictureFile()}};
}

}  // namespace drelvik::testing
