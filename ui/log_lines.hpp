// The log's lines as both windows keep them: their UTF-8 bytes in large chunks and one small
// entry a line, no object of its own per line, so that a run of a million lines costs little
// more than its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drelvik {

class LogLines {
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

}  // namespace drelvik
