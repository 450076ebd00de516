// The log's lines in chunks of bytes.
#include "ui/log_lines.hpp"

#include <algorithm>
#include <cstring>

namespace drelvik {

void LogLines::clear() {
  chunks_.clear();
  entries_.clear();
  entries_.shrink_to_fit();
}

void LogLines::append(std::string_view line) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < line.size()) {
    const std::size_t capacity = std::max(kChunkBytes, line.size());
    chunks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
  }
  Chunk& chunk = chunks_.back();
  if (!line.empty()) std::memcpy(chunk.bytes.get() + chunk.used, line.data(), line.size());
  entries_.push_back(
      {static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk.used)});
  chunk.used += line.size();
}

std::string_view LogLines::line(std::size_t index) const {
  const Entry entry = entries_[index];
  const Chunk& chunk = chunks_[entry.chunk];
  const bool lastInChunk = index + 1 == entries_.size() || entries_[index + 1].chunk != entry.chunk;
  const std::size_t end = lastInChunk ? chunk.used : entries_[index + 1].offset;
  return {chunk.bytes.get() + entry.offset, end - entry.offset};
}

std::string LogLines::joined(std::size_t first, std::size_t last) const {
  std::string text;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) text += '\n';
    text += line(i);
  }
  return text;
}

}  // namespace drelvik
