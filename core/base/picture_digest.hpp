// The picture's summary of a run, which the layout fills as it places the blocks
// and finishes the image (addDamaged, setImage) and the picture is drawn from. It
// stands on the report's floor because the report carries it by value, so that a
// front end keeps one object per run; nothing below the layout fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/base/report_types.hpp"

namespace drelvik {

struct RunReport;

// A block's events counted by kind, for marks that stand for many blocks.
using EventCounts = std::array<std::uint64_t, kBlockEventKinds>;

// One mark's worth of damaged blocks: a single block, or several whose places
// lie close together, with their first block's address and events.
struct DamagedGroup {
  std::int64_t firstNumber = 0;
  std::int64_t lastNumber = 0;
  std::uint64_t count = 0;
  std::optional<std::int32_t> address;  // the first block's, if its header was read
  BlockEvents events;                   // the first block's
  std::optional<std::uint64_t> begin;   // image offsets they cover; none when not placed
  std::uint64_t end = 0;
  EventCounts kinds{};
};

// `into` now stands for the blocks of `from` too; both lie in file order.
void mergeDamaged(DamagedGroup& into, const DamagedGroup& from);

// What a picture of the image needs, in a size that does not grow with the
// file: the image's long holes, its runs of data summed up in a fixed number of
// columns of the address order, and its damaged blocks, each on its own up to
// kExactDamaged of them, beyond that grouped by place. Filled during the run, so
// that a run that keeps no record per block can still be drawn.
class PictureDigest {
 public:
  static constexpr std::size_t kColumns = 8192;        // the widest picture, in pixels
  static constexpr std::uint64_t kLongHoleShare = 16;  // a hole longer than 1/16 is cut
  static constexpr std::size_t kExactDamaged = 1000;
  static constexpr std::size_t kDamagedGroups = 4096;  // beyond kExactDamaged

  // Data summed up over one column: positions are in address order (below).
  struct Column {
    std::uint64_t firstStart = 0;  // where its first data starts
    std::uint64_t lastEnd = 0;     // where its last data ends
    std::uint64_t dataBytes = 0;
    std::uint64_t runStarts = 0;  // runs that start in it
  };
  // A stretch without data, in address order.
  struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t length = 0;
  };

  // Notes a block the layout handed over; only a damaged one is kept.
  void addDamaged(const BlockRecord& block);
  // Notes the finished image: `forEachRun(each)` must hand `each` the image's
  // runs of data in address order (RawImage::forEachRun); it is called twice.
  template <typename ForEachRun>
  void setImage(std::uint32_t origin, std::uint64_t length, ForEachRun&& forEachRun) {
    startImage(origin, length);
    forEachRun([this](const DataRun& run) { findLongHoles(run); });
    endLongHoles();
    forEachRun([this](const DataRun& run) { addRun(run); });
  }
  // The same, from a report that kept every block and run.
  static PictureDigest of(const RunReport& report);

  bool hasImage() const { return hasImage_; }
  std::uint32_t origin() const { return origin_; }
  std::uint64_t length() const { return length_; }
  // Position in address order: image offset `wrapOffset()` (address 0) comes
  // first when the image passes 0xFFFFFFFF; seam() is where address 0 starts
  // being drawn after the top, or length() when the image does not wrap.
  std::uint64_t positionOf(std::uint64_t imageOffset) const;
  std::uint64_t seam() const { return seam_; }
  std::uint32_t addressAt(std::uint64_t position) const;
  const std::vector<Stretch>& longHoles() const { return longHoles_; }
  // Where a picture's axis breaks, in address order: the long holes, and the top
  // of the address space as a stretch of no length at seam() when the image passes it.
  const std::vector<Stretch>& breaks() const { return breaks_; }
  // How many positions lie outside the long holes; the columns that sum them up,
  // in address order, each within one stretch between breaks (empty ones have
  // no data).
  std::uint64_t uncutLength() const { return uncut_; }
  const std::vector<Column>& columns() const { return columns_; }
  // In file order while each block has its own; grouped, in place order with
  // the blocks never placed last.
  std::vector<DamagedGroup> damaged() const;
  bool damagedGrouped() const { return grouped_; }
  std::uint64_t damagedCount() const { return damagedCount_; }
  // Every damaged block's events counted by kind, for the legend.
  const EventCounts& damagedKinds() const { return damagedKinds_; }

 private:
  void startImage(std::uint32_t origin, std::uint64_t length);
  void findLongHoles(const DataRun& run);
  void noteHole(std::uint64_t begin, std::uint64_t end);
  void endLongHoles();
  void addRun(const DataRun& run);
  void addToGroups(const DamagedGroup& one);

  bool hasImage_ = false;
  std::uint32_t origin_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t seam_ = 0;
  std::uint64_t wrapOffset_ = 0;
  std::uint64_t lastEnd_ = 0;  // the runs seen so far, while looking for long holes
  std::vector<Stretch> longHoles_;
  std::vector<Stretch> breaks_;
  std::uint64_t uncut_ = 0;
  std::vector<Column> columns_;
  struct Segment {
    std::uint64_t begin;  // positions between two breaks
    std::uint64_t end;
    std::size_t firstColumn;
    std::size_t columns;
  };
  std::vector<Segment> segments_;
  std::vector<DamagedGroup> damaged_;  // each block on its own
  bool grouped_ = false;
  unsigned groupShift_ = 0;
  std::map<std::uint64_t, DamagedGroup> groups_;
  std::optional<DamagedGroup> unplaced_;
  std::uint64_t damagedCount_ = 0;
  EventCounts damagedKinds_{};
};

}  // namespace drelvik
