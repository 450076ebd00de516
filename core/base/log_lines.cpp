// A run's log lines, kept compactly.
#include "core/base/log_lines.hpp"

#include <array>
#include <charconv>

#include "core/base/run_report.hpp"

namespace drelvik {
namespace {

// Each line starts with a tag: an event's index (a block's line, its number
// behind it) or kText (the line's length and bytes behind it). Numbers and
// lengths are unsigned LEB128: 7 bits a byte, the lowest first.
constexpr char kText = static_cast<char>(0x7F);
constexpr std::string_view kBlockLead = "Block #";
static_assert(kBlockEventKinds < 0x7F, "an event's tag is not kText");

void putNumber(std::string& packed, std::uint64_t value) {
  while (value >= 0x80) {
    packed += static_cast<char>((value & 0x7FU) | 0x80U);
    value >>= 7U;
  }
  packed += static_cast<char>(value);
}

// The number at `at`, which moves behind it; nothing when the bytes end first
// or it would not fit 64 bits.
std::optional<std::uint64_t> takeNumber(std::string_view packed, std::size_t& at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; shift < 64 && at < packed.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(packed[at++]);
    const std::uint64_t bits = byte & 0x7FU;
    if (shift == 63 && bits > 1) return std::nullopt;
    value |= bits << shift;
    if ((byte & 0x80U) == 0) return value;
  }
  return std::nullopt;
}

// A block's line is its lead, its number as plain digits and an event's tail:
// the event's index and the number, or nothing for any other line.
struct BlockLine {
  std::size_t event;
  std::uint64_t number;
};

std::optional<BlockLine> blockLine(std::string_view line) {
  if (!line.starts_with(kBlockLead)) return std::nullopt;
  line.remove_prefix(kBlockLead.size());
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  const auto digits = static_cast<std::size_t>(end - line.data());
  // The digits must come back the same: no leading zero, no sign.
  if (error != std::errc() || digits == 0 || line[0] == '0') return std::nullopt;
  const std::string_view tail = line.substr(digits);
  for (std::size_t event = 0; event < kBlockEventKinds; ++event) {
    if (tail == kBlockEventNames[event].logText) return BlockLine{event, number};
  }
  return std::nullopt;
}

// One line as it is packed: a text's place in the bytes, or an event and a
// block's number.
struct Packed {
  char tag;
  std::uint64_t number;  // the text's length, or the block's number
  std::size_t textAt;
};

// The line at `at`, and `at` moved behind it; nothing when the bytes do not
// hold one.
std::optional<Packed> takeLine(std::string_view packed, std::size_t& at) {
  if (at >= packed.size()) return std::nullopt;
  const char tag = packed[at++];
  const std::optional<std::uint64_t> number = takeNumber(packed, at);
  if (!number) return std::nullopt;
  const Packed line{tag, *number, at};
  if (tag == kText) {
    if (*number > packed.size() - at) return std::nullopt;
    at += static_cast<std::size_t>(*number);
    return line;
  }
  // A block's number is never 0: its digits would have been kept as text.
  if (static_cast<unsigned char>(tag) >= kBlockEventKinds || *number == 0) return std::nullopt;
  return line;
}

std::string textOf(std::string_view packed, const Packed& line) {
  if (line.tag == kText) {
    return std::string(packed.substr(line.textAt, static_cast<std::size_t>(line.number)));
  }
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), line.number).ptr;
  std::string text(kBlockLead);
  text.append(digits.data(), end);
  text += kBlockEventNames[static_cast<unsigned char>(line.tag)].logText;
  return text;
}

}  // namespace

void LogLines::push_back(std::string_view line) {
  if (const std::optional<BlockLine> block = blockLine(line)) {
    packed_ += static_cast<char>(block->event);
    putNumber(packed_, block->number);
  } else {
    packed_ += kText;
    putNumber(packed_, line.size());
    packed_ += line;
  }
  ++count_;
}

std::optional<LogLines> LogLines::fromPacked(std::string packed) {
  LogLines lines;
  for (std::size_t at = 0; at < packed.size(); ++lines.count_) {
    if (!takeLine(packed, at)) return std::nullopt;
  }
  lines.packed_ = std::move(packed);
  return lines;
}

std::string LogLines::const_iterator::operator*() const {
  std::size_t at = at_;
  const std::optional<Packed> line = takeLine(*packed_, at);
  return line ? textOf(*packed_, *line) : std::string();
}

LogLines::const_iterator& LogLines::const_iterator::operator++() {
  if (!takeLine(*packed_, at_)) at_ = packed_->size();
  return *this;
}

}  // namespace drelvik
