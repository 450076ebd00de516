// Which bytes of an image are filler: every stretch of 0xFF that no block's
// data covers, exact however many there are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace drelvik {

// Image offsets fit 32 bits (an image is below 2 GiB), so a stretch takes 8
// bytes. Stretches sit in sorted chunks of fixed room: holes appended in image
// order fill them whole, and one cut through the middle moves at most one
// chunk's worth of them.
class FillerMap {
 public:
  struct Span {
    std::uint32_t begin;
    std::uint32_t end;
  };

  // Adds filler [begin, end) behind every stretch listed; a stretch that ends at
  // `begin` grows instead.
  void append(std::uint64_t begin, std::uint64_t end) {
    // Inline for the holes between small blocks: a stretch of its own in the
    // last chunk, which has room.
    if (count_ > 0 && begin < end && chunks_.back()->size < kChunkSpans) {
      Chunk& last = *chunks_.back();
      if (last.spans[last.size - 1].end < begin) {
        last.spans[last.size++] = {static_cast<std::uint32_t>(begin),
                                   static_cast<std::uint32_t>(end)};
        bytes_ += end - begin;
        ++count_;
        return;
      }
    }
    appendSlowly(begin, end);
  }
  // Data now lies in [begin, end): the filler there is cut out.
  void cut(std::uint64_t begin, std::uint64_t end);
  // Whether one stretch of filler covers all of [begin, end), which is not empty.
  bool covers(std::uint64_t begin, std::uint64_t end) const;

  std::uint64_t bytes() const { return bytes_; }
  std::size_t spans() const { return count_; }
  // Bytes held for the stretches, for the memory figures of tests.
  std::size_t footprint() const {
    return chunks_.size() *
           (sizeof(Chunk) + sizeof(std::unique_ptr<Chunk>) + sizeof(std::uint32_t));
  }

  // Calls `each(begin, end)` for every stretch of data (not filler) inside
  // [from, to), in image order.
  template <typename Each>
  void forEachDataRun(std::uint64_t from, std::uint64_t to, Each&& each) const {
    std::uint64_t at = from;
    bool beyond = false;  // a stretch of filler begins at or behind `to`
    for (std::size_t c = chunkAt(from); c < chunks_.size() && !beyond; ++c) {
      const Chunk& chunk = *chunks_[c];
      for (std::size_t i = 0; i < chunk.size && !beyond; ++i) {
        const Span span = chunk.spans[i];
        beyond = span.begin >= to;
        if (beyond || span.end <= at) continue;
        if (span.begin > at) each(at, std::uint64_t{span.begin});
        at = span.end;
      }
    }
    if (at < to) each(at, to);
  }

 private:
  static constexpr std::size_t kChunkSpans = 510;
  struct Chunk {
    std::size_t size = 0;
    std::array<Span, kChunkSpans> spans;
  };

  void appendSlowly(std::uint64_t begin, std::uint64_t end);
  // The chunk that holds the last stretch beginning at or before `offset`
  // (the first chunk when none does).
  std::size_t chunkAt(std::uint64_t offset) const;
  void splitChunk(std::size_t c);
  void eraseChunk(std::size_t c);
  // Joins chunk c with the next one when both are nearly empty.
  void tidy(std::size_t c);

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<std::uint32_t> firsts_;  // each chunk's first begin, for the search
  std::uint64_t bytes_ = 0;
  std::size_t count_ = 0;
};

}  // namespace drelvik
