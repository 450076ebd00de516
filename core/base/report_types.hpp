// The report's plain data: the header's fields, every block's record with its
// events, the image's place in memory and its runs of data, the loader's two
// parts and the files written. RunReport (run_report.hpp) gathers them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// A block's header holds its address as a signed 32-bit field, and the report keeps
// it so (a block's record packs it as it was read); everything that shows or places
// one reads it as the unsigned place in the 32-bit address space it names, never as
// a negative number: 0x80000000 and above stay as they are.
constexpr std::uint32_t unsignedAddress(std::int32_t stated) {
  return static_cast<std::uint32_t>(stated);
}
constexpr std::optional<std::uint32_t> unsignedAddress(const std::optional<std::int32_t>& stated) {
  if (!stated) return std::nullopt;
  return unsignedAddress(*stated);
}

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

}  // namespace drelvik
