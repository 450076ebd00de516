// The log's lines as both windows keep them: their UTF-8 bytes in large chunks and one small
// entry a line, no object of its own per line, so that a run of a million lines costs little
// more than its text. Standard library only, for the Qt and the Win32 window alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drelvik {

class LogStore {
 public:
  // Bytes a chunk holds; a longer line gets a chunk of its own size.
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 18U;

  void clear();
  void append(std::string_view line);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view line(std::size_t index) const;
  // Lines [first, last) with "\n" between them.
  std::string joined(std::size_t first, std::size_t last) const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  struct Entry {
    std::uint32_t chunk;
    std::uint32_t offset;  // the line ends where the next one in its chunk starts
  };
  std::vector<Chunk> chunks_;
  std::vector<Entry> entries_;
};

inline void LogStore::clear() {
  chunks_.clear();
  entries_.clear();
  entries_.shrink_to_fit();
}

inline void LogStore::append(std::string_view line) {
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

inline std::string_view LogStore::line(std::size_t index) const {
  const Entry entry = entries_[index];
  const Chunk& chunk = chunks_[entry.chunk];
  const bool lastInChunk = index + 1 == entries_.size() || entries_[index + 1].chunk != entry.chunk;
  const std::size_t end = lastInChunk ? chunk.used : entries_[index + 1].offset;
  return {chunk.bytes.get() + entry.offset, end - entry.offset};
}

inline std::string LogStore::joined(std::size_t first, std::size_t last) const {
  std::string text;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) text += '\n';
    text += line(i);
  }
  return text;
}

}  // namespace drelvik
