// Seeded generators of BABE files, well-formed and damaged: flash files whose blocks
// leave gaps, overlap, go backwards or out of range, whose stated sizes and counts are
// huge or negative, cut short or with junk behind; loader files whose prologue does not
// fit; and files that are no BABE file at all. Every draw is a std::mt19937 number taken
// modulo a bound (no standard distributions), so a seed gives the same files everywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/babe_builder.hpp"

namespace drelvik::testing {

namespace damaged {

inline constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
inline constexpr std::size_t kHeaderSize = 896;
inline constexpr std::size_t kCountOffset = 744;
inline constexpr std::size_t kPrologueOffset = 552;

// File number `f` of randomFlashFiles(), drawn from `random`: 1 to 8 blocks of up to 80
// bytes from anywhere in the address space, back to back, a little apart, back over
// earlier bytes or half the address space away; stated sizes and counts now and then
// false; now and then cut short or followed by junk.
inline Bytes randomFlashFile(std::mt19937& random, std::uint32_t f) {
  const auto below = [&random](std::uint32_t n) {
    return static_cast<std::uint32_t>(random() % n);
  };
  const std::uint32_t addresses[] = {static_cast<std::uint32_t>(random()),
                                     0xFFFFFF00U + below(0x100), 0x7FFFFF00U + below(0x100),
                                     below(0x1000)};
  std::uint32_t address = addresses[below(4)];
  std::vector<Block> blocks;
  const std::uint32_t count = 1 + below(8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t size = below(4) == 0 ? 0 : below(80);
    Block block(static_cast<std::int32_t>(address),
                pattern(size, static_cast<std::uint8_t>(f + i)));
    if (below(3) == 0) {
      const std::int32_t stated[] = {-1,
                                     kIntMin,
                                     0x10001,
                                     kIntMax,
                                     static_cast<std::int32_t>(size + 1 + below(100)),
                                     static_cast<std::int32_t>(random())};
      block.statedSize = stated[below(6)];
    }
    blocks.push_back(block);
    const auto end = address + static_cast<std::uint32_t>(size);
    // Back to back, a small gap, back over earlier bytes, 2 GiB and more away
    // (out of range either way; nearer ones would only make gigabytes of filler).
    const std::uint32_t next[] = {end,
                                  end + 1 + below(24),
                                  end + 1 + below(24),
                                  end - below(64),
                                  end + 0x80000000U + below(64),
                                  0xFFFFFFF0U};
    address = next[below(6)];
  }
  std::optional<std::int32_t> stated;
  if (below(4) == 0) {
    const std::int32_t counts[] = {-1, kIntMin, kIntMax,
                                   static_cast<std::int32_t>(count + 1 + below(4)),
                                   static_cast<std::int32_t>(count / 2)};
    stated = counts[below(5)];
  }
  Bytes bytes = flashFile(blocks, below(2) == 0 ? 0x20 : 0x21, stated);
  if (below(5) == 0) bytes.resize(896 + below(static_cast<std::uint32_t>(bytes.size() - 895)));
  if (below(5) == 0) {
    for (std::uint32_t i = below(20); i > 0; --i)
      bytes.push_back(static_cast<std::uint8_t>(random()));
  }
  return bytes;
}

}  // namespace damaged

// `count` flash files from `seed`, named "random-0", "random-1"...: see
// damaged::randomFlashFile.
inline std::vector<std::pair<std::string, Bytes>> randomFlashFiles(std::uint32_t seed,
                                                                   std::uint32_t count) {
  std::vector<std::pair<std::string, Bytes>> files;
  std::mt19937 random(seed);
  for (std::uint32_t f = 0; f < count; ++f)
    files.emplace_back("random-" + std::to_string(f), damaged::randomFlashFile(random, f));
  return files;
}

// How far a flash run lays `file` out: the end of the furthest block it places in the
// image (blocks out of range are skipped, as the run skips them). It keeps generated
// images small; what the run really does is for the run's own tests to say.
inline std::uint64_t imageExtent(const Bytes& file) {
  if (file.size() < damaged::kHeaderSize || file[0] != 0xBA || file[1] != 0xBE) return 0;
  const auto le32 = [&file](std::uint64_t at) {
    std::uint32_t value = 0;
    for (std::uint64_t i = 4; i-- > 0;)
      value = value << 8U | file[static_cast<std::size_t>(at + i)];
    return value;
  };
  const auto count = static_cast<std::int32_t>(le32(damaged::kCountOffset));
  const std::uint64_t width = file[12] == 0x20 ? 1 : 20;
  std::uint64_t at =
      damaged::kHeaderSize + (count > 0 ? static_cast<std::uint64_t>(count) * width : 0);
  std::int64_t place = 0;
  std::uint32_t previousAddress = 0;
  std::uint32_t previousSize = 0;
  std::uint64_t extent = 0;
  for (std::int64_t number = 1; number <= count; ++number) {
    if (at > file.size() || file.size() - at < 8) break;
    const std::uint32_t address = le32(at);
    const auto stated = static_cast<std::int32_t>(le32(at + 4));
    at += 8;
    const std::uint64_t left = file.size() - at;
    const std::uint64_t size = stated < 0 || stated > 0x10000
                                   ? std::min<std::uint64_t>(left, 0x10000)
                                   : static_cast<std::uint64_t>(stated);
    const std::uint64_t taken = std::min(left, size);
    if (number > 1) {
      place += std::int64_t{previousSize} +
               static_cast<std::int32_t>(address - previousAddress - previousSize);
    }
    if (place >= 0 && static_cast<std::uint64_t>(place) + taken <= 0x7FFFFFFF)
      extent = std::max(extent, static_cast<std::uint64_t>(place) + taken);
    if (taken < size) break;
    at += taken;
    previousAddress = address;
    previousSize = static_cast<std::uint32_t>(size);
  }
  return extent;
}

// The flash file of family 0x21 (table entries 20 bytes wide) whose stated block count,
// 0x7FFFFFFF, puts its block table far beyond its 940 bytes.
inline Bytes blockCountBeyondTheFile() { return flashFile({block(0, 16)}, 0x21, damaged::kIntMax); }

// One generated file: a name that says what it is, its bytes, and whether it is to
// be run as a loader file.
struct GeneratedFile {
  std::string name;
  Bytes bytes;
  bool loader = false;
};

// Generated images stay below this: a run of every file in every format stays quick.
inline constexpr std::uint64_t kLargestGeneratedImage = std::uint64_t{256} << 10U;

namespace damaged {

class Draws {
 public:
  explicit Draws(std::uint32_t seed) : random_(seed) {}
  std::uint32_t any() { return static_cast<std::uint32_t>(random_()); }
  std::uint32_t below(std::uint32_t n) { return any() % n; }
  // From `low` to `high`, both included.
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + below(high - low + 1);
  }
  bool oneIn(std::uint32_t n) { return below(n) == 0; }
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(static_cast<std::uint32_t>(choices.size()))];
  }
  std::mt19937& engine() { return random_; }

 private:
  std::mt19937 random_;
};

inline std::int32_t signedOf(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

inline std::uint8_t drawFamily(Draws& d) {
  return d.pick<std::uint8_t>(
      {0x20, 0x20, 0x21, 0x21, 0x00, static_cast<std::uint8_t>(0x22 + d.below(0xDE))});
}

inline std::uint32_t drawOrigin(Draws& d) {
  return d.pick<std::uint32_t>(
      {0, 0x1000, 0x08000000, 0x20000000, 0x7FFFF000, 0x80000000, 0xFFFFF000, d.any() & ~0xFU});
}

inline std::size_t drawSize(Draws& d) {
  if (d.oneIn(40)) return 0x10000;
  return d.pick<std::size_t>({0, 1, 16, d.between(1, 256), d.between(1, 4096), d.between(1, 4096),
                              d.between(4096, 20000)});
}

// How the next block lies to the one before it.
enum class Step { Forward, Gap, Overlap, Backwards, Far, Back };

// The next block's offset from the origin (modulo 2^32), behind a block that spans
// [start, end). Far ones lie half the address space or more away, so that the run
// finds them out of range rather than behind gigabytes of filler.
inline std::uint32_t nextOffset(Draws& d, Step step, std::uint32_t start, std::uint32_t end) {
  switch (step) {
    case Step::Forward:
      return end + d.pick<std::uint32_t>({0, 0, d.between(1, 16), d.between(1, 0x400)});
    case Step::Gap:
      return end + d.between(0x1000, 0x10000);
    case Step::Overlap:
      return start + (end > start ? d.below(end - start) : 0);
    case Step::Backwards:  // into the image or before its origin
      return start > 0 && d.oneIn(2) ? d.below(start) : 0U - d.between(1, 0x1000);
    case Step::Far:
      return end + 0x80000000U + d.below(0x7FF00000);
    case Step::Back:  // from far away back near the origin
      return d.below(0x2000);
  }
  return end;
}

// `count` blocks from a drawn origin, each behind the one before it, except that
// `main` places one drawn block (and each of the others with a chance of one in three).
inline std::vector<Block> drawBlocks(Draws& d, Step main, std::uint32_t count) {
  const std::uint32_t origin = drawOrigin(d);
  const std::uint32_t sure = count > 1 ? 1 + d.below(count - 1) : 0;
  std::vector<Block> blocks;
  std::uint32_t offset = 0;
  Step before = Step::Forward;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      const auto& last = blocks.back();
      const std::uint32_t start = offset;
      const std::uint32_t end = start + static_cast<std::uint32_t>(last.data.size());
      Step step = i == sure || d.oneIn(3) ? main : Step::Forward;
      if (before == Step::Far && d.oneIn(2)) step = Step::Back;
      offset = nextOffset(d, step, start, end);
      before = step;
    }
    // One draw after the other: the order of a call's arguments is the compiler's.
    const std::size_t size = drawSize(d);
    blocks.push_back(block(origin + offset, size, static_cast<std::uint8_t>(d.between(1, 250))));
  }
  return blocks;
}

// Colour, CID and platform bytes, now and then not the family's own.
inline void varyHeader(Draws& d, Bytes& file) {
  if (!d.oneIn(3) || file.size() < kHeaderSize) return;
  file[4] = d.pick<std::uint8_t>({0x60, 0xFF, 0x00, static_cast<std::uint8_t>(d.any())});
  file[16] = static_cast<std::uint8_t>(d.any());
  file[10] = d.pick<std::uint8_t>({0x01, 0x10, static_cast<std::uint8_t>(d.any())});
  file[11] = d.pick<std::uint8_t>({0x10, 0x10, static_cast<std::uint8_t>(d.any())});
}

inline void appendJunk(Draws& d, Bytes& file, std::uint32_t most) {
  for (std::uint32_t i = d.between(1, most); i > 0; --i)
    file.push_back(static_cast<std::uint8_t>(d.any()));
}

inline Bytes flashOf(Draws& d, const std::vector<Block>& blocks,
                     std::optional<std::int32_t> count = std::nullopt,
                     std::optional<std::size_t> tableEntries = std::nullopt) {
  Bytes file = flashFile(blocks, drawFamily(d), count, tableEntries);
  varyHeader(d, file);
  return file;
}

inline std::int32_t hugeOrNegative(Draws& d) {
  return d.pick<std::int32_t>({-1, -5, kIntMin, kIntMax, 0x10001, 0x20000,
                               signedOf(0x80000000U | d.any()), signedOf(0x10000U + d.any())});
}

// The kinds of file, each drawn by one function.

inline Bytes wellFormed(Draws& d) {
  return flashOf(d, drawBlocks(d, Step::Forward, d.between(1, 6)));
}
inline Bytes withGaps(Draws& d) { return flashOf(d, drawBlocks(d, Step::Gap, d.between(2, 5))); }
inline Bytes overlapping(Draws& d) {
  return flashOf(d, drawBlocks(d, Step::Overlap, d.between(2, 6)));
}
inline Bytes goingBackwards(Draws& d) {
  return flashOf(d, drawBlocks(d, Step::Backwards, d.between(2, 6)));
}
inline Bytes outOfRange(Draws& d) { return flashOf(d, drawBlocks(d, Step::Far, d.between(2, 6))); }

// One block states a size above 65536 or below 0. Holding 65536 bytes, it is taken
// whole and the blocks behind it follow; holding fewer, it swallows what follows.
inline Bytes invalidSize(Draws& d) {
  std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(1, 5));
  const std::size_t which = d.below(static_cast<std::uint32_t>(blocks.size()));
  Block& invalid = blocks[which];
  if (which + 1 < blocks.size() && !d.oneIn(3)) invalid.data = pattern(0x10000, 9);
  invalid.statedSize = hugeOrNegative(d);
  return flashOf(d, blocks);
}

// The last block states more bytes than the file holds, or the file is cut anywhere
// behind its header (in the table, a block header or a block's data).
inline Bytes truncated(Draws& d) {
  std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(1, 5));
  if (d.oneIn(2)) {
    Block& last = blocks.back();
    last.statedSize = static_cast<std::int32_t>(
        std::min<std::size_t>(0x10000, last.data.size() + d.between(1, 5000)));
    return flashOf(d, blocks);
  }
  Bytes file = flashOf(d, blocks);
  file.resize(kHeaderSize + d.below(static_cast<std::uint32_t>(file.size() - kHeaderSize)));
  return file;
}

// A block count far beyond the blocks: the table reaches past the file's end, or the
// blocks run out before the count does.
inline Bytes countHuge(Draws& d) {
  std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(1, 4));
  const auto size = static_cast<std::int32_t>(blocks.size());
  return flashOf(
      d, blocks,
      d.pick<std::int32_t>({kIntMax, 0x7FFFFFF0, 0x40000000, signedOf(0x10001 + d.below(0x1000)),
                            size + signedOf(d.between(1, 50))}));
}

inline Bytes countNegative(Draws& d) {
  const std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(1, 4));
  return flashOf(d, blocks,
                 d.pick<std::int32_t>({-1, kIntMin, -signedOf(d.between(2, 1000)),
                                       signedOf(0x80000000U | d.any())}));
}

// Fewer blocks stated than there are, zero among them; the table has an entry per
// stated block, or one per block.
inline Bytes countShort(Draws& d) {
  std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(2, 6));
  const auto count = d.below(static_cast<std::uint32_t>(blocks.size()));
  return flashOf(d, blocks, signedOf(count),
                 d.oneIn(2) ? std::optional<std::size_t>(count) : std::nullopt);
}

// Junk behind the last block: unread, or read as one more block when the count
// says there is one.
inline Bytes junkBehind(Draws& d) {
  std::vector<Block> blocks = drawBlocks(d, Step::Forward, d.between(1, 4));
  const auto size = static_cast<std::int32_t>(blocks.size());
  Bytes file = flashOf(d, blocks, d.oneIn(3) ? size + 1 : size);
  appendJunk(d, file, 4000);
  return file;
}

inline Bytes sharedRandom(Draws& d) { return randomFlashFile(d.engine(), d.below(250)); }

inline Bytes loaderWith(Draws& d, std::int32_t prologue, std::size_t body) {
  Bytes file = loaderFile(prologue, body);
  file[12] = drawFamily(d);
  varyHeader(d, file);
  return file;
}

inline Bytes loader(Draws& d) {
  const std::uint32_t body = d.between(1, 20000);
  return loaderWith(d, signedOf(d.below(body + 1)), body);
}
inline Bytes emptyPrologue(Draws& d) { return loaderWith(d, 0, d.below(5000)); }
inline Bytes emptyPayload(Draws& d) {
  const std::uint32_t body = d.below(5000);
  return loaderWith(d, signedOf(body), body);
}
inline Bytes invalidPrologue(Draws& d) {
  const std::uint32_t body = d.below(5000);
  return loaderWith(
      d,
      d.pick<std::int32_t>({-1, kIntMin, -signedOf(d.between(1, 896)),
                            -signedOf(d.between(897, 5000)), signedOf(0x80000000U | d.any())}),
      body);
}
inline Bytes prologueTooLarge(Draws& d) {
  const std::uint32_t body = d.below(5000);
  return loaderWith(d,
                    d.pick<std::int32_t>({signedOf(body + 1), signedOf(body + d.between(1, 1000)),
                                          kIntMax, signedOf(d.between(0x10000000, 0x7FFFFFFF))}),
                    body);
}
// Cut in its header, or in its prologue or payload.
inline Bytes loaderTruncated(Draws& d) {
  const std::uint32_t body = d.between(1, 5000);
  Bytes file = loaderWith(d, signedOf(d.below(body + 1)), body);
  file.resize(d.oneIn(2) ? d.between(2, kHeaderSize - 1)
                         : kHeaderSize + d.below(static_cast<std::uint32_t>(body)));
  return file;
}
inline Bytes flashAsLoader(Draws& d) {
  Bytes file = d.oneIn(2) ? wellFormed(d) : sharedRandom(d);
  if (d.oneIn(2)) putLe32(file, kPrologueOffset, signedOf(d.below(200)));
  return file;
}
inline Bytes loaderAsFlash(Draws& d) { return loader(d); }

inline Bytes empty(Draws&) { return {}; }
// Shorter than a header, with the magic or without.
inline Bytes shortFile(Draws& d) {
  Bytes file = d.oneIn(2) ? babeHeader() : pattern(kHeaderSize, 0x20);
  file.resize(d.between(1, kHeaderSize - 1));
  return file;
}
inline Bytes magicSwapped(Draws& d) {
  Bytes file = d.oneIn(2) ? wellFormed(d) : loader(d);
  std::swap(file[0], file[1]);
  return file;
}
// A BABE file with one magic byte changed, or another kind of file altogether.
inline Bytes wrongMagic(Draws& d) {
  switch (d.below(4)) {
    case 0: {
      Bytes file = wellFormed(d);
      const std::uint32_t which = d.below(2);
      file[which] ^= static_cast<std::uint8_t>(d.between(1, 255));
      return file;
    }
    case 1: {
      Bytes file{0x7F, 'E', 'L', 'F', 1, 1, 1};
      file.resize(d.between(52, 2000));
      return file;
    }
    case 2: {
      const std::string text = "This is not a flash file.\n";
      Bytes file;
      for (std::uint32_t i = d.between(1, 100); i > 0; --i)
        file.insert(file.end(), text.begin(), text.end());
      return file;
    }
    default: {
      Bytes file;
      appendJunk(d, file, 3000);
      file[0] = 0xBE;
      return file;
    }
  }
}

enum class Mode { Flash, Loader, Either };

struct Kind {
  const char* name;
  std::uint32_t share;  // times in each round of kinds
  Mode mode;
  Bytes (*draw)(Draws&);
};

inline constexpr Kind kKinds[] = {
    {"flash", 6, Mode::Flash, wellFormed},
    {"flash-gaps", 3, Mode::Flash, withGaps},
    {"flash-overlap", 3, Mode::Flash, overlapping},
    {"flash-backwards", 3, Mode::Flash, goingBackwards},
    {"flash-out-of-range", 3, Mode::Flash, outOfRange},
    {"flash-invalid-size", 4, Mode::Flash, invalidSize},
    {"flash-truncated", 4, Mode::Flash, truncated},
    {"flash-count-huge", 3, Mode::Flash, countHuge},
    {"flash-count-negative", 2, Mode::Flash, countNegative},
    {"flash-count-short", 2, Mode::Flash, countShort},
    {"flash-junk-behind", 3, Mode::Flash, junkBehind},
    {"flash-random", 4, Mode::Flash, sharedRandom},
    {"loader", 4, Mode::Loader, loader},
    {"loader-empty-prologue", 1, Mode::Loader, emptyPrologue},
    {"loader-empty-payload", 1, Mode::Loader, emptyPayload},
    {"loader-invalid-prologue", 3, Mode::Loader, invalidPrologue},
    {"loader-prologue-too-large", 3, Mode::Loader, prologueTooLarge},
    {"loader-truncated", 2, Mode::Loader, loaderTruncated},
    {"flash-as-loader", 2, Mode::Loader, flashAsLoader},
    {"loader-as-flash", 1, Mode::Flash, loaderAsFlash},
    {"empty", 1, Mode::Either, empty},
    {"short", 2, Mode::Either, shortFile},
    {"magic-swapped", 1, Mode::Either, magicSwapped},
    {"wrong-magic", 2, Mode::Either, wrongMagic},
};

// The kinds in rounds: each round holds every kind as often as its share, in a
// drawn order.
inline std::vector<const Kind*> drawRound(Draws& d) {
  std::vector<const Kind*> round;
  for (const Kind& kind : kKinds) round.insert(round.end(), kind.share, &kind);
  for (std::size_t i = round.size(); i > 1; --i)
    std::swap(round[i - 1], round[d.below(static_cast<std::uint32_t>(i))]);
  return round;
}

}  // namespace damaged

// `count` generated files from `seed`: first the file of blockCountBeyondTheFile(),
// named "count-7fffffff-940", then files of every kind in damaged::kKinds, named by
// number and kind ("g001-flash-overlap"). A flash file whose image would pass
// kLargestGeneratedImage is drawn again.
inline std::vector<GeneratedFile> generatedFiles(std::uint32_t seed, std::size_t count) {
  using namespace damaged;
  std::vector<GeneratedFile> files;
  if (count == 0) return files;
  files.push_back({"count-7fffffff-940", blockCountBeyondTheFile(), false});
  Draws d(seed);
  const std::size_t width = std::max<std::size_t>(3, std::to_string(count - 1).size());
  std::vector<const Kind*> round;
  for (std::size_t n = 1; n < count; ++n) {
    if (round.empty()) {
      round = drawRound(d);
      std::reverse(round.begin(), round.end());
    }
    const Kind& kind = *round.back();
    round.pop_back();
    const bool loader = kind.mode == Mode::Loader || (kind.mode == Mode::Either && d.oneIn(3));
    Bytes bytes = kind.draw(d);
    for (int tries = 0; !loader && imageExtent(bytes) > kLargestGeneratedImage; ++tries) {
      if (tries == 1000) throw std::logic_error(std::string("no small image of kind ") + kind.name);
      bytes = kind.draw(d);
    }
    std::string number = std::to_string(n);
    number.insert(0, width - std::min(width, number.size()), '0');
    files.push_back({"g" + number + "-" + kind.name, std::move(bytes), loader});
  }
  return files;
}

}  // namespace drelvik::testing
