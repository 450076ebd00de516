// What a run tells a caller that asks for more than the log: the header's
// fields, where every block went and what happened to it, the image's place in
// memory, the loader's two parts and the files written. Plain data, collected
// only when the caller hands a RunReport over; a plain run keeps nothing of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace drelvik {

// What can happen to a block, each with its own "Block #N ..." log line.
enum class BlockEvent { Invalid, Truncated, OutOfRange, Overlaps };
inline constexpr std::size_t kBlockEventKinds = 4;

// How each view of a run names an event.
struct BlockEventNames {
  BlockEvent event;
  const char* logText;  // the log line's tail, behind "Block #N"
  const char* key;      // its name in the JSON report
  const char* words;    // what the block map says happened
};

// One row per event, in the order of BlockEvent.
inline constexpr BlockEventNames kBlockEventNames[kBlockEventKinds] = {
    {BlockEvent::Invalid, " is invalid, compensating...", "invalid", "invalid and compensated"},
    {BlockEvent::Truncated, " is truncated, stopping...", "truncated", "truncated"},
    {BlockEvent::OutOfRange, " is out of range, skipping...", "outOfRange",
     "out of range, skipped"},
    {BlockEvent::Overlaps, " overlaps earlier data, overwriting...", "overlaps",
     "overlapping earlier data"},
};

constexpr const BlockEventNames& namesOf(BlockEvent event) {
  return kBlockEventNames[static_cast<std::size_t>(event)];
}

// A block's events in the order the log names them; fixed room, so that a run
// that collects nothing allocates nothing for them.
class BlockEvents {
 public:
  void add(BlockEvent event) {
    if (count_ < events_.size()) events_[count_++] = event;
  }
  std::span<const BlockEvent> list() const { return {events_.data(), count_}; }

 private:
  std::array<BlockEvent, 4> events_{};
  std::size_t count_ = 0;
};

struct BlockRecord {
  std::int64_t number = 0;                   // 1-based, as in the log
  std::optional<std::int32_t> address;       // none when the 8-byte header is cut short
  std::optional<std::int32_t> statedSize;    // as the header states it
  std::uint64_t size = 0;                    // bytes taken from the file (placed or passed over)
  std::uint64_t fileOffset = 0;              // where its data starts (would start) in the input
  std::optional<std::uint64_t> imageOffset;  // none when the block was not placed
  BlockEvents events;
};

// Every block's record, packed into 40 bytes (a BlockRecord takes 80) and kept
// in pieces of a fixed size, so that a file of a million blocks costs 40 MB and
// no piece is ever copied to grow. Reading gives a BlockRecord back.
class BlockRecords {
 public:
  // Numbers are those of a block count (1 to 2^31 - 1), sizes those of a
  // block (below 2^32); a record beyond them is no block's.
  static bool fits(const BlockRecord& block);
  // `block` must fit.
  void push_back(const BlockRecord& block);
  BlockRecord operator[](std::size_t index) const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    pieces_.clear();
    count_ = 0;
  }

  class const_iterator {
   public:
    using value_type = BlockRecord;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const BlockRecords* records, std::size_t index)
        : records_(records), index_(index) {}
    BlockRecord operator*() const { return (*records_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++index_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const BlockRecords* records_ = nullptr;
    std::size_t index_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

 private:
  struct Packed {
    std::uint64_t fileOffset;
    std::uint64_t imageOffset;
    std::uint32_t number;
    std::uint32_t size;
    std::int32_t address;
    std::int32_t statedSize;
    std::uint16_t bits;  // which optionals are there, and the events
  };
  static constexpr std::size_t kPiece = 4096;  // records in one piece
  std::vector<std::vector<Packed>> pieces_;
  std::size_t count_ = 0;
};

struct HeaderFacts {
  bool valid = false;
  std::uint8_t family = 0;
  const char* platform = "unknown";  // "DB2000", "DB2010", "DB2020" or "unknown"
  std::uint8_t cid = 0;
  const char* colour = "Red";     // "Brown", "Blue" or "Red"
  std::int32_t blockCount = 0;    // Flash
  int entryWidth = 20;            // Flash
  std::int32_t prologueSize = 0;  // Loader
  // Whether the run got as far as the file's first bytes and judged them: false
  // for a run that ended before (an input that could not be opened or read).
  bool read = false;
};

struct ImageFacts {
  std::optional<std::int32_t> origin;  // the first block's address; none without blocks
  std::uint64_t length = 0;
  std::uint64_t fillerBytes = 0;  // image bytes that no block's data covers (0xFF)
};

// A maximal stretch of data (not filler) at one address: image byte k lies at
// address (origin + k) mod 2^32, and a stretch that would pass 0xFFFFFFFF goes
// on at 0 as a run of its own.
struct DataRun {
  std::uint32_t address = 0;
  std::uint64_t imageOffset = 0;
  std::uint64_t length = 0;
};

struct LoaderPart {
  std::uint64_t offset = 0;  // in the input
  std::uint64_t size = 0;
};

struct LoaderFacts {
  std::uint64_t fileSize = 0;
  std::optional<LoaderPart> prologue;  // none when the prologue does not fit
  std::optional<LoaderPart> payload;
};

struct OutputRecord {
  std::string path;  // made absolute; "-" for standard output
  std::uint64_t bytes = 0;
};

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
};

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
