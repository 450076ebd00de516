// The report a caller can ask of a run.
#include "core/base/run_report.hpp"

#include <cassert>
#include <limits>

namespace drelvik {

// Packs each BlockRecord into a small fixed-size row and rebuilds it on reading. push_back folds
// the events and the presence of the three optionals into one 16-bit word, and operator[] must
// decode it with the same shifts and flags. The check below guards namesOf, which uses an event's
// value as its row index.
static_assert(
    [] {
      for (std::size_t i = 0; i < kBlockEventKinds; ++i) {
        if (static_cast<std::size_t>(kBlockEventNames[i].event) != i) return false;
      }
      return true;
    }(),
    "kBlockEventNames lists the events in the order of BlockEvent");

namespace {

// A record's bits: the event count (3 bits), four events of 2 bits each, then
// whether the address, the stated size and the image offset are there.
constexpr unsigned kEventShift = 3;
// The count takes bits 0 to 2 and four 2-bit events take bits 3 to 10, so bit 11 is the first one
// free.
constexpr std::uint16_t kHasAddress = 1U << 11;
constexpr std::uint16_t kHasStatedSize = 1U << 12;
constexpr std::uint16_t kHasImageOffset = 1U << 13;
static_assert(kBlockEventKinds <= 4, "an event takes 2 bits");

}  // namespace

// Within these bounds push_back's casts to 32 bits lose nothing.
bool BlockRecords::fits(const BlockRecord& block) {
  return block.number >= 1 && block.number <= std::numeric_limits<std::int32_t>::max() &&
         block.size <= std::numeric_limits<std::uint32_t>::max();
}

void BlockRecords::push_back(const BlockRecord& block) {
  assert(fits(block));
  std::uint16_t bits = 0;
  const auto events = block.events.list();
  bits |= static_cast<std::uint16_t>(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Truncated (1) then Overlaps (3) gives 2 | 1 << 3 | 3 << 5 = 106.
    bits |= static_cast<std::uint16_t>(static_cast<unsigned>(events[i]) << (kEventShift + 2 * i));
  }
  if (block.address) bits |= kHasAddress;
  if (block.statedSize) bits |= kHasStatedSize;
  if (block.imageOffset) bits |= kHasImageOffset;
  // Reserving the whole piece up front keeps its rows from moving as it fills. Record 5000 lies in
  // piece 1, slot 904.
  if (count_ % kPiece == 0) {
    pieces_.emplace_back();
    pieces_.back().reserve(kPiece);
  }
  pieces_.back().push_back({block.fileOffset, block.imageOffset.value_or(0),
                            static_cast<std::uint32_t>(block.number),
                            static_cast<std::uint32_t>(block.size), block.address.value_or(0),
                            block.statedSize.value_or(0), bits});
  ++count_;
}

BlockRecord BlockRecords::operator[](std::size_t index) const {
  assert(index < count_);
  const Packed& packed = pieces_[index / kPiece][index % kPiece];
  BlockRecord block;
  block.number = packed.number;
  // The flag decides, not the stored value: an absent address is stored as 0, which is also a
  // possible address.
  if ((packed.bits & kHasAddress) != 0) block.address = packed.address;
  if ((packed.bits & kHasStatedSize) != 0) block.statedSize = packed.statedSize;
  block.size = packed.size;
  block.fileOffset = packed.fileOffset;
  if ((packed.bits & kHasImageOffset) != 0) block.imageOffset = packed.imageOffset;
  const unsigned count = packed.bits & 0x7U;
  for (unsigned i = 0; i < count; ++i)
    block.events.add(static_cast<BlockEvent>((packed.bits >> (kEventShift + 2 * i)) & 0x3U));
  return block;
}

}  // namespace drelvik
