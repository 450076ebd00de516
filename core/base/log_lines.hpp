// A run's log lines kept for a report, compactly: a file of a million damaged
// blocks logs a million "Block #N ..." lines, and each is kept as its event and
// its number (a few bytes), every other line as its text. Reading gives every
// line back exactly as it was appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvik {

class LogLines {
 public:
  void push_back(std::string_view line);
  void clear() {
    packed_.clear();
    count_ = 0;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The lines as one string of bytes, for a report that travels; fromPacked()
  // takes them back, or nothing when `packed` is not such a string.
  const std::string& packed() const { return packed_; }
  static std::optional<LogLines> fromPacked(std::string packed);

  class const_iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const std::string* packed, std::size_t at) : packed_(packed), at_(at) {}
    std::string operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const std::string* packed_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {&packed_, 0}; }
  const_iterator end() const { return {&packed_, packed_.size()}; }

 private:
  std::string packed_;
  std::size_t count_ = 0;
};

}  // namespace drelvik
