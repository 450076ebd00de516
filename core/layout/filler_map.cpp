// The image's filler, stretch by stretch.
#include "core/layout/filler_map.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace drelvik {

// Steps back one from the first chunk that begins behind `offset`: with firsts_ {10, 500}, offset
// 499 gives 0 and 500 gives 1. An empty map also gives 0, so callers check for that before they
// index.
std::size_t FillerMap::chunkAt(std::uint64_t offset) const {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), offset);
  return after == firsts_.begin() ? 0 : static_cast<std::size_t>(after - firsts_.begin() - 1);
}

void FillerMap::appendSlowly(std::uint64_t begin, std::uint64_t end) {
  assert(end <= UINT32_MAX);
  if (begin >= end) return;
  bytes_ += end - begin;
  if (count_ > 0) {
    Chunk& last = *chunks_.back();
    Span& span = last.spans[last.size - 1];
    assert(span.end <= begin);
    if (span.end == begin) {
      span.end = static_cast<std::uint32_t>(end);
      return;
    }
  }
  if (chunks_.empty() || chunks_.back()->size == kChunkSpans) {
    chunks_.push_back(std::make_unique<Chunk>());
    firsts_.push_back(static_cast<std::uint32_t>(begin));
  }
  Chunk& chunk = *chunks_.back();
  chunk.spans[chunk.size++] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
  ++count_;
}

bool FillerMap::covers(std::uint64_t begin, std::uint64_t end) const {
  if (count_ == 0) return false;
  const Chunk& chunk = *chunks_[chunkAt(begin)];
  const Span* spans = chunk.spans.data();
  const Span* after =
      std::upper_bound(spans, spans + chunk.size, begin,
                       [](std::uint64_t at, const Span& s) { return at < s.begin; });
  // Only the last stretch beginning at or before `begin` can cover the range. With [10, 20) and
  // [30, 40), 12 to 18 is covered, while 18 to 32 fails because 32 is past 20.
  return after != spans && end <= (after - 1)->end;
}

void FillerMap::cut(std::uint64_t begin, std::uint64_t end) {
  if (begin >= end || count_ == 0) return;
  const std::size_t first = chunkAt(begin);
  // The header does not advance c: after an erase the next chunk already stands at c, and after a
  // split the search starts over.
  for (std::size_t c = first; c < chunks_.size();) {
    Chunk& chunk = *chunks_[c];
    Span* const spans = chunk.spans.data();
    Span* const stop = spans + chunk.size;
    // The stretches that meet [begin, end): from the first that ends behind
    // `begin` to the first that begins at or behind `end`.
    Span* from = std::upper_bound(spans, stop, begin,
                                  [](std::uint64_t at, const Span& s) { return at < s.end; });
    Span* to = std::lower_bound(from, stop, end,
                                [](const Span& s, std::uint64_t at) { return s.begin < at; });
    // A stretch behind `end` in this chunk: no later chunk is touched.
    const bool done = to != stop;
    if (from != to) {
      std::array<Span, 2> kept{};
      std::size_t keptCount = 0;
      // What sticks out on either side survives: cutting [12, 15) from [10, 20) keeps [10, 12) and
      // [15, 20), and bytes_ falls by 3.
      if (from->begin < begin) kept[keptCount++] = {from->begin, static_cast<std::uint32_t>(begin)};
      if ((to - 1)->end > end) kept[keptCount++] = {static_cast<std::uint32_t>(end), (to - 1)->end};
      const auto removed = static_cast<std::size_t>(to - from);
      // Nothing has been changed yet at this point, so starting again after the split counts
      // nothing twice.
      if (keptCount > removed && chunk.size == kChunkSpans) {
        // One stretch becomes two in a full chunk: make room, then look again.
        splitChunk(c);
        c = chunkAt(begin);
        continue;
      }
      for (const Span* span = from; span != to; ++span) {
        bytes_ -=
            std::min<std::uint64_t>(span->end, end) - std::max<std::uint64_t>(span->begin, begin);
      }
      // The tail moves first, since two kept pieces in place of one stretch would overwrite its
      // first entry. The ranges can overlap, hence memmove.
      std::memmove(from + keptCount, to, static_cast<std::size_t>(stop - to) * sizeof(Span));
      std::copy_n(kept.begin(), keptCount, from);
      chunk.size = chunk.size + keptCount - removed;
      count_ = count_ + keptCount - removed;
      if (chunk.size == 0) {
        eraseChunk(c);
        if (done) break;
        continue;
      }
      // The cut may have moved the first begin, and chunkAt() searches firsts_, so the two must
      // agree.
      firsts_[c] = chunk.spans[0].begin;
    }
    if (done) break;
    ++c;
  }
  // Chunks emptied in between are gone: the first one touched may now stand
  // beside a nearly empty one.
  tidy(first);
  // Runs second, so that the chunk before can also take in what the first call joined.
  if (first > 0) tidy(first - 1);
}

void FillerMap::splitChunk(std::size_t c) {
  Chunk& full = *chunks_[c];
  auto upper = std::make_unique<Chunk>();
  // A full chunk of 510 becomes two of 255, each with room for the extra stretch.
  const std::size_t keep = full.size / 2;
  upper->size = full.size - keep;
  std::copy_n(full.spans.begin() + static_cast<std::ptrdiff_t>(keep), upper->size,
              upper->spans.begin());
  full.size = keep;
  const auto at = static_cast<std::ptrdiff_t>(c) + 1;
  // Reads upper's first begin before the next line moves the chunk away.
  firsts_.insert(firsts_.begin() + at, upper->spans[0].begin);
  chunks_.insert(chunks_.begin() + at, std::move(upper));
}

// Takes the same index out of both vectors, which must stay parallel; bytes_ and count_ are left
// to the caller.
void FillerMap::eraseChunk(std::size_t c) {
  const auto at = static_cast<std::ptrdiff_t>(c);
  chunks_.erase(chunks_.begin() + at);
  firsts_.erase(firsts_.begin() + at);
}

void FillerMap::tidy(std::size_t c) {
  // Also covers an index at the end of the list, which cut() can pass after erasing the last
  // chunk.
  if (c + 1 >= chunks_.size()) return;
  Chunk& chunk = *chunks_[c];
  const Chunk& next = *chunks_[c + 1];
  // At most 255 stretches may result, so a joined chunk is half empty and the next cut does not
  // split it again.
  if (chunk.size + next.size > kChunkSpans / 2) return;
  std::copy_n(next.spans.begin(), next.size,
              chunk.spans.begin() + static_cast<std::ptrdiff_t>(chunk.size));
  chunk.size += next.size;
  // Destroys the chunk `next` refers to, so it comes last.
  eraseChunk(c + 1);
}

}  // namespace drelvik
