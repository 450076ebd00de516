// What a run tells a caller that asks for more than the log: the header's
// fields, where every block went and what happened to it, the image's place in
// memory, the loader's two parts and the files written. Plain data, collected
// only when the caller hands a RunReport over; a plain run keeps nothing of it.
#pragma once

#include "core/base/picture_digest.hpp"
#include "core/base/report_types.hpp"

namespace drelvik {

struct RunReport {
  // Whether a record is kept per block, and the image's runs. Without them the
  // report stays the same size however many blocks a file holds: the events are
  // counted all the same, but `blocks` and `runs` stay empty.
  bool keepBlocks = true;
  HeaderFacts header;
  std::uint64_t blockEvents = 0;    // Flash: how many "Block #..." events in all
  BlockRecords blocks;              // Flash: every block reached, in file order
  std::optional<ImageFacts> image;  // Flash, once the layout is done
  std::vector<DataRun> runs;        // Flash, once the layout is done: in address order
  std::optional<LoaderFacts> loader;
  std::vector<OutputRecord> outputs;
  // Whether the picture's digest is filled (Flash): it costs no record per block.
  bool keepPicture = false;
  PictureDigest picture;
};

}  // namespace drelvik
