// The picture against the report it is drawn from: every run and damaged block in a mark
// of its own or a merged one, in address order, at least a pixel wide; long holes cut
// and written with their true length; the digest kept during a run the same as one made
// from a report that kept everything.
#include "core/run/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/run/picture_svg.hpp"
#include "core/run/process.hpp"
#include "tests/support/damaged_files.hpp"
#include "tests/support/memory_log.hpp"
#include "tests/support/picture_files.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::MemoryLog;
using testing::TempDir;

// Draws pictures from whole runs and from digests built by hand, and checks them against the
// report or the numbers that went in. Some helpers make the input, others pick marks out of the
// result, and expectPictureHoldsReport does the full comparison for a file at one width. Many
// checks read counts and addresses back out of the mark titles, so the wording of a title is part
// of what is tested. Positions in a mark are half-open, with `to` just past the end, while titles
// name the last address itself.
std::string hex8(std::uint64_t value) {
  // Room for "0x", 13 digits and the closing zero. The format pads to eight digits but does not
  // cut longer values, so callers reduce an address to 32 bits first where it could be larger.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// "1 byte", "2 bytes": a title's count of bytes.
std::string sizeWords(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

struct Ran {
  RunReport report;  // kept every block and run, and the picture's digest
  ProcessMode mode = ProcessMode::Flash;
};

Ran run(const Bytes& file, ProcessMode mode = ProcessMode::Flash) {
  TempDir dir;
  testing::writeBytes(dir.path() / "in.mbn", file);
  Ran ran;
  ran.mode = mode;
  // Must be set before the run, because the digest is gathered while the file is processed.
  ran.report.keepPicture = true;
  MemoryLog log;
  RunOptions options;
  // The run fills the report through this pointer, so `ran` has to outlive the call to runProcess.
  options.report = &ran.report;
  options.target = OutputTarget::None;
  runProcess({dir.file("in.mbn"), dir.file("out"), mode}, log, options);
  return ran;
}

// Where a text's guessed width puts it: 7 pixels a character, as the picture lays them out.
struct Extent {
  int from;
  int to;
};
Extent extentOf(const PictureText& text) {
  const int width = static_cast<int>(text.text.size()) * 7;
  int from = text.x;
  if (text.anchor == TextAnchor::Middle) from -= width / 2;
  if (text.anchor == TextAnchor::End) from -= width;
  return {from, from + width};
}

// The text `words`, if the picture has it.
const PictureText* textOf(const Picture& picture, const std::string& words) {
  const auto at = std::find_if(picture.texts.begin(), picture.texts.end(),
                               [&words](const PictureText& each) { return each.text == words; });
  return at == picture.texts.end() ? nullptr : &*at;
}

bool isData(const PictureMark& mark) {
  return mark.kind == MarkKind::Data || mark.kind == MarkKind::MergedData;
}
bool isDamage(const PictureMark& mark) {
  return mark.kind == MarkKind::Damaged || mark.kind == MarkKind::MergedDamaged;
}
bool hasText(const Picture& picture, const std::string& text) {
  return std::any_of(picture.texts.begin(), picture.texts.end(),
                     [&text](const PictureText& each) { return each.text == text; });
}

// How many damaged blocks a mark of them stands for: "blocks #1-#9: 4 damaged" 4.
std::uint64_t blocksIn(const PictureMark& mark) {
  return mark.kind == MarkKind::Damaged ? 1
                                        : std::stoull(mark.title.substr(mark.title.find(": ") + 2));
}

// Joins the words of the events in list order, as a damaged block's title shows them; a block
// without events gives an empty text.
std::string words(const BlockRecord& block) {
  std::string text;
  for (const BlockEvent event : block.events.list()) {
    if (!text.empty()) text += ", ";
    text += namesOf(event).words;
  }
  return text;
}

// The pointers lead into `picture.marks`, so the picture must be a named object that outlives the
// result, not a temporary.
std::vector<const PictureMark*> marksOf(const Picture& picture, MarkKind kind) {
  std::vector<const PictureMark*> marks;
  for (const PictureMark& mark : picture.marks)
    if (mark.kind == kind) marks.push_back(&mark);
  return marks;
}

// Everything the picture must show of the report, checked at one width.
void expectPictureHoldsReport(const RunReport& report, int width, const std::string& name) {
  SCOPED_TRACE(name + " at " + std::to_string(width) + " px");
  const Picture picture = drawPicture(report, ProcessMode::Flash, ImageFormat::Raw, width);
  const PictureDigest& digest = report.picture;
  ASSERT_EQ(picture.width, width);

  for (const PictureMark& mark : picture.marks) {
    EXPECT_GE(mark.width, 1) << mark.title;
    EXPECT_GE(mark.x, 0) << mark.title;
    EXPECT_LE(mark.x + mark.width, width) << mark.title;
  }

  // Runs of data: each inside exactly one mark of data, the marks in address order.
  std::vector<const PictureMark*> data;
  for (const PictureMark& mark : picture.marks)
    if (isData(mark)) data.push_back(&mark);
  for (std::size_t i = 1; i < data.size(); ++i) {
    EXPECT_LE(data[i - 1]->to, data[i]->from);
    EXPECT_GE(data[i]->x, data[i - 1]->x) << data[i]->title;
  }
  std::vector<std::uint64_t> runsIn(data.size());
  std::vector<std::uint64_t> bytesIn(data.size());
  for (const DataRun& each : report.runs) {
    const std::uint64_t from = digest.positionOf(each.imageOffset);
    const std::uint64_t to = from + each.length;
    const auto holder = std::find_if(data.begin(), data.end(), [&](const PictureMark* mark) {
      return mark->from <= from && to <= mark->to;
    });
    ASSERT_NE(holder, data.end()) << "run at " << hex8(each.address) << " has no mark";
    const auto at = static_cast<std::size_t>(holder - data.begin());
    ++runsIn[at];
    bytesIn[at] += each.length;
    if ((*holder)->kind == MarkKind::Data) {
      EXPECT_EQ((*holder)->title, "data " + hex8(each.address) + "-" +
                                      hex8((each.address + each.length - 1) & 0xFFFFFFFFU) + " (" +
                                      sizeWords(each.length) + ")");
    }
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_GE(runsIn[i], 1U) << data[i]->title;  // no mark without a run
    if (data[i]->kind == MarkKind::MergedData) {
      EXPECT_GE(runsIn[i], 2U);
      EXPECT_EQ(data[i]->title.substr(0, data[i]->title.find(' ')), std::to_string(runsIn[i]));
      EXPECT_NE(data[i]->title.find("(" + sizeWords(bytesIn[i]) + " of data)"), std::string::npos)
          << data[i]->title;
    }
  }

  // Filler and cut holes hold no data; a cut one is a long hole, written with its length.
  for (const PictureMark& mark : picture.marks) {
    if (mark.kind != MarkKind::Filler && mark.kind != MarkKind::Cut) continue;
    EXPECT_LT(mark.from, mark.to);
    for (const PictureMark* each : data)
      EXPECT_TRUE(each->to <= mark.from || mark.to <= each->from) << mark.title;
    EXPECT_NE(mark.title.find("(" + sizeWords(mark.to - mark.from) + ")"), std::string::npos)
        << mark.title;
    if (mark.kind == MarkKind::Cut) {
      EXPECT_GT((mark.to - mark.from) * PictureDigest::kLongHoleShare, digest.length());
      EXPECT_TRUE(hasText(picture, "// " + lengthText(mark.to - mark.from))) << mark.title;
    }
  }
  const auto cuts =
      std::count_if(picture.marks.begin(), picture.marks.end(),
                    [](const PictureMark& mark) { return mark.kind == MarkKind::Cut; });
  EXPECT_EQ(static_cast<std::size_t>(cuts), digest.longHoles().size());

  // Damaged blocks (fewer than 1,000): each placed one its own mark, in order; those
  // never placed (all of them, in an empty image) their own mark or one of neighbours
  // in file order, "not placed" above them.
  const bool empty = digest.length() == 0;
  std::vector<const PictureMark*> damage;
  std::uint64_t shown = 0;
  for (const PictureMark& mark : picture.marks) {
    if (!isDamage(mark)) continue;
    damage.push_back(&mark);
    shown += blocksIn(mark);
  }
  std::size_t damagedBlocks = 0;
  bool unplaced = false;
  for (const BlockRecord block : report.blocks) {
    if (block.events.list().empty()) continue;
    ++damagedBlocks;
    std::string title = "block #" + std::to_string(block.number);
    if (block.address) title += " at " + hex8(static_cast<std::uint32_t>(*block.address));
    title += ": " + words(block);
    const auto mark = std::find_if(damage.begin(), damage.end(),
                                   [&](const PictureMark* each) { return each->title == title; });
    if (block.imageOffset && !empty) {
      ASSERT_NE(mark, damage.end()) << title;
      EXPECT_EQ((*mark)->ink, inkOf(block.events.list()[0]));
      EXPECT_EQ((*mark)->from, digest.positionOf(*block.imageOffset)) << title;
      continue;
    }
    unplaced = true;
    if (mark != damage.end()) {
      EXPECT_EQ((*mark)->ink, inkOf(block.events.list()[0]));
      continue;
    }
    const auto group = std::find_if(damage.begin(), damage.end(), [&](const PictureMark* each) {
      const std::string range = each->title.substr(0, each->title.find(':'));
      const auto dash = range.find("-#");
      return each->kind == MarkKind::MergedDamaged && each->to == 0 && dash != std::string::npos &&
             std::stoll(range.substr(8, dash - 8)) <= block.number &&
             block.number <= std::stoll(range.substr(dash + 2));
    });
    EXPECT_NE(group, damage.end()) << title;
  }
  EXPECT_EQ(shown, damagedBlocks);
  EXPECT_EQ(hasText(picture, "not placed"), unplaced);
  // The legend: data and filler where there are bytes, then each kind of damage a block
  // shows, once, in the order of the events.
  std::vector<PictureInk> legend;
  if (!empty) legend = {PictureInk::Data, PictureInk::Filler};
  for (const BlockEventNames& names : kBlockEventNames) {
    if (std::any_of(report.blocks.begin(), report.blocks.end(), [&names](const BlockRecord& b) {
          const auto events = b.events.list();
          return std::find(events.begin(), events.end(), names.event) != events.end();
        }))
      legend.push_back(inkOf(names.event));
  }
  std::vector<PictureInk> swatches;
  for (const PictureMark* each : marksOf(picture, MarkKind::Swatch)) swatches.push_back(each->ink);
  EXPECT_EQ(swatches, legend);
  for (std::size_t i = 1; i < damage.size(); ++i) {
    if (damage[i]->to == 0 && damage[i]->from == 0) {
      // Never placed: side by side, each wide enough to point at.
      EXPECT_GE(damage[i]->width, 4) << damage[i]->title;
      if (damage[i - 1]->to == 0) {
        EXPECT_EQ(damage[i - 1]->x + damage[i - 1]->width, damage[i]->x);
      }
      continue;
    }
    EXPECT_LE(damage[i - 1]->from, damage[i]->from);
    EXPECT_LE(damage[i - 1]->x, damage[i]->x);
  }

  // The axis runs from the image's lowest address to its highest, whatever lies at its
  // ends; one that passes the top names its origin too.
  if (!empty) {
    EXPECT_TRUE(hasText(picture, hex8(digest.addressAt(0))));
    EXPECT_TRUE(hasText(picture, hex8(digest.addressAt(digest.length() - 1))));
    if (digest.seam() < digest.length()) {
      EXPECT_TRUE(hasText(picture, "0x00000000"));
      EXPECT_TRUE(hasText(picture, "0xFFFFFFFF"));
    }
  }
  // Every break (a cut hole, the top of the address space) is crossed by a zigzag of two
  // strokes inside its own pixels, and nothing else is drawn in the break's ink.
  std::size_t breaks = 0;
  for (const PictureMark& mark : picture.marks) {
    if (mark.kind != MarkKind::Cut && mark.kind != MarkKind::Top) continue;
    ++breaks;
    const auto strokes =
        std::count_if(picture.lines.begin(), picture.lines.end(), [&mark](const PictureLine& line) {
          return line.ink == PictureInk::Break && line.x1 < line.x2 &&
                 line.x1 >= mark.x + mark.width / 2 - 6 && line.x2 <= mark.x + mark.width / 2 + 5 &&
                 line.y1 > line.y2 && line.y1 <= mark.y + mark.height && line.y2 >= mark.y;
        });
    EXPECT_EQ(strokes, 2) << mark.title;
  }
  EXPECT_EQ(std::count_if(picture.lines.begin(), picture.lines.end(),
                          [](const PictureLine& line) { return line.ink == PictureInk::Break; }),
            static_cast<std::ptrdiff_t>(2 * breaks));
  // No two texts of a row closer than 8 pixels, none past an edge.
  for (std::size_t i = 0; i < picture.texts.size(); ++i) {
    const Extent one = extentOf(picture.texts[i]);
    EXPECT_GE(one.from, 0) << picture.texts[i].text;
    EXPECT_LE(one.to, width) << picture.texts[i].text;
    for (std::size_t k = 0; k < i; ++k) {
      if (picture.texts[k].y != picture.texts[i].y) continue;
      const Extent other = extentOf(picture.texts[k]);
      EXPECT_TRUE(one.from >= other.to + 8 || other.from >= one.to + 8)
          << picture.texts[k].text << " and " << picture.texts[i].text;
    }
  }
}

TEST(Picture, HoldsEveryRunAndDamagedBlockOfGeneratedFiles) {
  std::vector<std::pair<std::string, Bytes>> files = testing::randomFlashFiles(29, 160);
  for (const auto& each : testing::pictureFiles()) files.emplace_back(each.name, each.bytes);
  int drawn = 0;
  for (const auto& [name, bytes] : files) {
    const Ran ran = run(bytes);
    if (!ran.report.image ||
        (ran.report.image->length == 0 && ran.report.picture.damagedCount() == 0))
      continue;
    ++drawn;
    for (const int width : {kMinPictureWidth, 641, kPictureWidth, 2000})
      expectPictureHoldsReport(ran.report, width, name);
    // The digest kept during the run is the one a kept report gives.
    const Picture kept = drawPicture(ran.report, ProcessMode::Flash, ImageFormat::Raw, 700);
    const Picture made = drawPicture(PictureDigest::of(ran.report), ran.report, ProcessMode::Flash,
                                     ImageFormat::Raw, 700);
    EXPECT_EQ(pictureSvg(kept), pictureSvg(made)) << name;
  }
  EXPECT_GT(drawn, 100);
}

// A digest of synthetic runs, without a file: `runs` as (image offset, length).
PictureDigest digestOf(std::uint32_t origin, std::uint64_t length,
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  PictureDigest digest;
  // The callback takes a visitor and hands it each run, so the digest needs no list of its own
  // from the caller.
  digest.setImage(origin, length, [&](auto&& each) {
    // In address order, as RawImage gives them: the part past the top first.
    const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;
    // A run across the top is two, as RawImage gives them.
    for (const bool high : {true, false}) {
      // The list is walked twice, first for the parts at or past the wrap and then for those
      // before it. With origin 0xFFFFFF00 the wrap is at offset 0x100, so a run (0, 0x102) is
      // given as 2 bytes at address 0, then 256 bytes at 0xFFFFFF00.
      for (const auto& [offset, size] : runs) {
        std::uint64_t from = offset;
        std::uint64_t to = offset + size;
        if (high) from = std::max(from, wrap);
        if (!high) to = std::min(to, wrap);
        // Clamping leaves nothing of a run that lies wholly on the other side, and that is dropped
        // here. The cast wraps the address: 0xFFFFFF00 + 0x100 becomes 0.
        if (from < to) each(DataRun{static_cast<std::uint32_t>(origin + from), from, to - from});
      }
    }
  });
  return digest;
}

Picture drawn(const PictureDigest& digest, int width = kPictureWidth) {
  RunReport report;
  // An invalid header would give the line that explains why there is no picture. The rest of the
  // report stays empty, so the marks come from the digest.
  report.header.valid = true;
  return drawPicture(digest, report, ProcessMode::Flash, ImageFormat::Raw, width);
}

TEST(Picture, CutsAHoleOnlyWhenLongerThanItsShareOfTheImage) {
  // 1,600 bytes: a hole of 100 is exactly a sixteenth and stays; 101 and 102 are cut.
  for (const std::uint64_t hole : {99U, 100U, 101U, 102U}) {
    SCOPED_TRACE(hole);
    // The second run shrinks as the hole grows, 700 + hole + 900 - hole, so the length stays 1,600
    // and only the hole varies.
    const PictureDigest digest = digestOf(0x1000, 1600, {{0, 700}, {700 + hole, 900 - hole}});
    const Picture picture = drawn(digest);
    const auto cuts = marksOf(picture, MarkKind::Cut);
    ASSERT_EQ(cuts.size(), hole > 100 ? 1U : 0U);
    if (!cuts.empty()) {
      // The hole starts at 0x1000 + 700 = 0x12BC. With 101 bytes its last address is 0x12BC + 100
      // = 0x1320.
      EXPECT_EQ(cuts[0]->title, "filler 0x000012BC-" + hex8(0x12BC + hole - 1) + " (" +
                                    std::to_string(hole) + " bytes)");
      EXPECT_TRUE(hasText(picture, "// " + std::to_string(hole) + " B"));
    } else {
      EXPECT_EQ(marksOf(picture, MarkKind::Filler).size(), 1U);
    }
  }
}

TEST(Picture, ASixteenByteRunBesideAGibibyteHoleKeepsItsPixels) {
  const std::uint64_t gib = std::uint64_t{1} << 30U;
  // Drawn to scale, 16 bytes beside a gibibyte would be a tiny part of one pixel.
  const PictureDigest digest = digestOf(0x20000000, 16 + gib + 16, {{0, 16}, {16 + gib, 16}});
  const Picture picture = drawn(digest);
  const auto data = marksOf(picture, MarkKind::Data);
  ASSERT_EQ(data.size(), 2U);
  // With the hole cut, each 16-byte run takes a good share of the width.
  EXPECT_GT(data[0]->width, 100);
  EXPECT_GT(data[1]->width, 100);
  const auto cuts = marksOf(picture, MarkKind::Cut);
  ASSERT_EQ(cuts.size(), 1U);
  // From 0x20000000 + 16, and 0x40000000 bytes on: the last address is 0x20000010 + 0x40000000 - 1
  // = 0x6000000F.
  EXPECT_EQ(cuts[0]->title, "filler 0x20000010-0x6000000F (1073741824 bytes)");
  EXPECT_TRUE(hasText(picture, "// 1.0 GiB"));
  EXPECT_LE(data[0]->x + data[0]->width, cuts[0]->x);
  EXPECT_LE(cuts[0]->x + cuts[0]->width, data[1]->x);
}

TEST(Picture, RunsCloserThanAPixelMergeButNoneIsLost) {
  // 100,000 runs of 3 bytes, 5 apart, then one of 1 byte far to the right.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::uint64_t i = 0; i < 100000; ++i) runs.emplace_back(i * 5, 3);
  runs.emplace_back(600000, 1);
  const PictureDigest digest = digestOf(0, 600001, runs);
  const Picture picture = drawn(digest);
  std::uint64_t counted = 0;
  std::uint64_t bytes = 0;
  int marks = 0;
  for (const PictureMark& mark : picture.marks) {
    if (!isData(mark)) continue;
    ++marks;
    if (mark.kind == MarkKind::Data) {
      ++counted;
      bytes += std::stoull(mark.title.substr(mark.title.find('(') + 1));
    } else {
      counted += std::stoull(mark.title);
      bytes += std::stoull(mark.title.substr(mark.title.find('(') + 1));
    }
  }
  EXPECT_EQ(counted, 100001U);
  EXPECT_EQ(bytes, 300001U);
  // A mark per pixel column: the runs fill the width but for the cut hole before the last.
  EXPECT_LE(marks, kPictureWidth);
  EXPECT_GT(marks, kPictureWidth / 2);
  // The lone byte at the end stays a run of its own, one pixel wide.
  const auto data = marksOf(picture, MarkKind::Data);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back()->title, "data 0x000927C0-0x000927C0 (1 byte)");
  EXPECT_EQ(data.back()->width, 1);
}

TEST(Picture, AnImagePastTheTopIsDrawnInAddressOrder) {
  // An image from 0xFFFFFF00 ending 0, 1 and 2 bytes past 0xFFFFFFFF.
  for (const std::uint64_t past : {0U, 1U, 2U}) {
    SCOPED_TRACE(past);
    const std::uint64_t length = 0x100 + past;
    const PictureDigest digest = digestOf(0xFFFFFF00U, length, {{0, length}});
    const Picture picture = drawn(digest);
    std::vector<std::string> titles;
    for (const PictureMark* mark : marksOf(picture, MarkKind::Data)) titles.push_back(mark->title);
    const auto tops = marksOf(picture, MarkKind::Top);
    if (past == 0) {
      EXPECT_EQ(titles, (std::vector<std::string>{"data 0xFFFFFF00-0xFFFFFFFF (256 bytes)"}));
      EXPECT_TRUE(tops.empty());
      continue;
    }
    const std::string low = "data 0x00000000-" + hex8(past - 1) + " (" + sizeWords(past) + ")";
    ASSERT_EQ(titles, (std::vector<std::string>{low, "data 0xFFFFFF00-0xFFFFFFFF (256 bytes)"}));
    ASSERT_EQ(tops.size(), 1U);
    const auto data = marksOf(picture, MarkKind::Data);
    EXPECT_LE(data[0]->x + data[0]->width, tops[0]->x);
    EXPECT_LE(tops[0]->x + tops[0]->width, data[1]->x);
    EXPECT_EQ(tops[0]->title, "not in the image " + hex8(past) + "-0xFFFFFEFF (" +
                                  std::to_string((std::uint64_t{1} << 32U) - length) + " bytes)");
  }
}

TEST(Picture, ManyDamagedBlocksMergeIntoMarksThatCountThemAll) {
  for (const std::size_t count :
       {PictureDigest::kExactDamaged, PictureDigest::kExactDamaged + 1, std::size_t{200000}}) {
    SCOPED_TRACE(count);
    PictureDigest digest;
    for (std::size_t i = 0; i < count; ++i) {
      BlockRecord block;
      block.number = static_cast<std::int64_t>(i + 1);
      block.address = static_cast<std::int32_t>(0x1000 + i * 4);
      block.size = 4;
      if (i % 7 != 6) block.imageOffset = i * 4;
      block.events.add(i % 2 == 0 ? BlockEvent::Overlaps : BlockEvent::Invalid);
      digest.addDamaged(block);
    }
    BlockRecord clean;
    clean.number = static_cast<std::int64_t>(count + 1);
    digest.addDamaged(clean);  // no event: not kept
    EXPECT_EQ(digest.damagedCount(), count);
    digest.setImage(0x1000, count * 4, [](auto&&) {});
    const Picture picture = drawn(digest);
    std::uint64_t shown = 0;
    std::size_t marks = 0;
    for (const PictureMark& mark : picture.marks) {
      if (!isDamage(mark)) continue;
      ++marks;
      if (mark.kind == MarkKind::Damaged) {
        ++shown;
        EXPECT_EQ(mark.title.rfind("block #", 0), 0U) << mark.title;
      } else {
        EXPECT_EQ(mark.title.rfind("blocks #", 0), 0U) << mark.title;
        shown += std::stoull(mark.title.substr(mark.title.find(": ") + 2));
      }
    }
    EXPECT_EQ(shown, count);
    if (count <= PictureDigest::kExactDamaged) {
      // A mark each, however close; those never placed (every seventh) in the 10 marks
      // their slot holds.
      const std::size_t unplaced = count / 7;
      EXPECT_EQ(marks, count - unplaced + std::min<std::size_t>(unplaced, 10));
    } else {
      EXPECT_LE(marks, static_cast<std::size_t>(kPictureWidth));
    }
  }
}

TEST(Picture, AnEmptyImageStillDrawsEveryDamagedBlock) {
  const struct {
    const char* name;
    Bytes file;
    std::vector<std::string> titles;
  } cases[] = {
      {"the first block's header cut short",
       testing::flashFile({}, 0x21, 2),
       {"block #1: truncated"}},
      {"an invalid first block with no bytes left",
       testing::flashFile({testing::Block(0x1000, {}, -1)}, 0x21, 2),
       {"block #1 at 0x00001000: invalid and compensated", "block #2: truncated"}},
      {"every block with bytes out of range",
       testing::flashFile(
           {testing::block(0x1000, 0), testing::block(0x800, 16), testing::block(0x900, 16)}),
       {"block #2 at 0x00000800: out of range, skipped",
        "block #3 at 0x00000900: out of range, skipped"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const Ran ran = run(each.file);
    ASSERT_TRUE(ran.report.image);
    ASSERT_EQ(ran.report.image->length, 0U);
    for (const int width : {kMinPictureWidth, kPictureWidth}) {
      const Picture picture = drawPicture(ran.report, ProcessMode::Flash, ImageFormat::Raw, width);
      std::vector<std::string> titles;
      for (const PictureMark& mark : picture.marks)
        if (isDamage(mark)) titles.push_back(mark.title);
      EXPECT_EQ(titles, each.titles);
      EXPECT_TRUE(hasText(picture, "The image is empty."));
      EXPECT_TRUE(hasText(picture, "not placed"));
      EXPECT_FALSE(hasText(picture, "No picture: the image is empty."));
      expectPictureHoldsReport(ran.report, width, each.name);
    }
  }
  // Without a damaged block there is nothing to draw.
  const Ran none = run(testing::flashFile({}));
  EXPECT_TRUE(hasText(drawPicture(none.report, ProcessMode::Flash, ImageFormat::Raw, 960),
                      "No picture: the image is empty."));
}

// `count` damaged blocks never placed, the first at block number 1, in an image of 256 bytes
// (or none).
PictureDigest unplacedBlocks(std::size_t count, std::uint64_t length) {
  PictureDigest digest;
  for (std::size_t i = 0; i < count; ++i) {
    BlockRecord block;
    block.number = static_cast<std::int64_t>(i + 1);
    block.address = static_cast<std::int32_t>(0x100 * i);
    block.events.add(i % 3 == 0 ? BlockEvent::OutOfRange : BlockEvent::Truncated);
    digest.addDamaged(block);
  }
  digest.setImage(0x10000, length, [length](auto&& each) {
    if (length > 0) each(DataRun{0x10000, 0, length});
  });
  return digest;
}

TEST(Picture, BlocksNeverPlacedAreSpreadOrGroupedSoThatEachCanBePointedAt) {
  // Beside the axis their slot of 40 pixels holds 10 marks of 4; an empty image gives
  // them the width. Every block counted once, in file order, marks side by side.
  const struct {
    std::size_t count;
    std::uint64_t length;
    std::size_t marks;
  } cases[] = {{1, 256, 1},   {9, 256, 9},     {10, 256, 10},  {11, 256, 10},
               {12, 256, 10}, {1000, 256, 10}, {1000, 0, 236}, {5000, 0, 1}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::to_string(each.count) + " blocks, image of " + std::to_string(each.length));
    const Picture picture = drawn(unplacedBlocks(each.count, each.length));
    std::vector<const PictureMark*> marks;
    for (const PictureMark& mark : picture.marks)
      if (isDamage(mark)) marks.push_back(&mark);
    ASSERT_EQ(marks.size(), each.marks);
    const int from = each.length > 0 ? kPictureWidth - 8 - 40 : 8;
    EXPECT_EQ(marks.front()->x, from);
    EXPECT_EQ(marks.back()->x + marks.back()->width, kPictureWidth - 8);
    std::int64_t next = 1;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const PictureMark& mark = *marks[i];
      EXPECT_GE(mark.width, 4) << mark.title;
      if (i > 0) {
        EXPECT_EQ(marks[i - 1]->x + marks[i - 1]->width, mark.x);
      }
      if (mark.kind == MarkKind::Damaged) {
        EXPECT_EQ(mark.title.rfind("block #" + std::to_string(next) + " at ", 0), 0U) << mark.title;
        ++next;
      } else {
        const std::string start = "blocks #" + std::to_string(next) + "-#";
        ASSERT_EQ(mark.title.rfind(start, 0), 0U) << mark.title;
        const std::int64_t last = std::stoll(mark.title.substr(start.size()));
        EXPECT_EQ(mark.title.substr(mark.title.find(':')),
                  ": " + std::to_string(last - next + 1) + " damaged");
        next = last + 1;
      }
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(each.count) + 1);
    EXPECT_TRUE(hasText(picture, "not placed"));
  }
}

TEST(Picture, NotPlacedIsWrittenAtEveryWidth) {
  const Ran ran = run(testing::damagedPictureFile());
  for (int width = kMinPictureWidth; width <= 1300; width += 7) {
    SCOPED_TRACE(width);
    const Picture picture = drawPicture(ran.report, ProcessMode::Flash, ImageFormat::Raw, width);
    const PictureText* label = textOf(picture, "not placed");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(extentOf(*label).to, width - 8);
    // The cuts' lengths keep theirs.
    for (const PictureMark* cut : marksOf(picture, MarkKind::Cut))
      EXPECT_TRUE(hasText(picture, "// " + lengthText(cut->to - cut->from))) << cut->title;
  }
}

TEST(Picture, TheAxisEndsAtTheImagesLowestAndHighestAddresses) {
  const struct {
    const char* name;
    std::uint32_t origin;
    std::uint64_t length;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    // Labels at the left of a stretch, left to right (where a cut ends close to the
    // start's label, the stretch after it has none of its own).
    std::vector<std::string> starts;
    std::string highest;
  } cases[] = {
      {"an empty first block before a cut hole",
       0x1000,
       0xFF100,
       {{0xFF000, 0x100}},
       {"0x00001000"},
       "0x001000FF"},
      {"a cut hole at the end", 0x1000, 0x10000, {{0, 0x100}}, {"0x00001000"}, "0x00010FFF"},
      {"holes at both ends", 0x1000, 0x20000, {{0x10000, 0x100}}, {"0x00001000"}, "0x00020FFF"},
      // Past the top: the part from 0 first, then the one from the origin; holes at the
      // start of each and at the end of each.
      {"past the top with holes at its ends",
       0xFFFF0000,
       0x20000,
       {{0x8000, 0x100}, {0x18000, 0x100}},
       {"0x00000000", "0xFFFF0000"},
       "0xFFFFFFFF"},
      {"past the top, data at its ends",
       0xFFFF0000,
       0x20000,
       {{0, 0x100}, {0x1FF00, 0x100}},
       {"0x00000000", "0xFFFF0000"},
       "0xFFFFFFFF"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const PictureDigest digest = digestOf(each.origin, each.length, each.runs);
    for (const int width : {kMinPictureWidth, kPictureWidth}) {
      SCOPED_TRACE(width);
      const Picture picture = drawn(digest, width);
      const PictureText* lowest = textOf(picture, each.starts.front());
      ASSERT_NE(lowest, nullptr);
      EXPECT_EQ(extentOf(*lowest).from, 8);
      const PictureText* highest = textOf(picture, each.highest);
      ASSERT_NE(highest, nullptr);
      EXPECT_EQ(extentOf(*highest).to, width - 8);
      if (width < kPictureWidth) continue;  // room for every stretch's first at the full width
      int x = -1;
      for (const std::string& start : each.starts) {
        const PictureText* label = textOf(picture, start);
        ASSERT_NE(label, nullptr) << start;
        EXPECT_EQ(label->anchor, TextAnchor::Start) << start;
        EXPECT_GT(label->x, x) << start;
        x = label->x;
      }
    }
  }
}

TEST(Picture, AxisLabelsKeepEightPixelsApart) {
  // 944 bytes on 944 pixels: the first round tick, 0x00000100, lies 256 - origin pixels
  // right of the axis's start; its label (70 pixels, centred) then begins
  // 256 - origin - 105 pixels past the end of the lowest address's label.
  for (const int gap : {6, 7, 8, 9, 10}) {
    SCOPED_TRACE(gap);
    const auto origin = static_cast<std::uint32_t>(256 - 105 - gap);
    const Picture picture = drawn(digestOf(origin, 944, {{0, 944}}), 960);
    const PictureText* lowest = textOf(picture, hex8(origin));
    ASSERT_NE(lowest, nullptr);
    const PictureText* tick = textOf(picture, "0x00000100");
    if (gap < 8) {
      EXPECT_EQ(tick, nullptr);
    } else {
      ASSERT_NE(tick, nullptr);
      EXPECT_EQ(extentOf(*tick).from - extentOf(*lowest).to, gap);
    }
    // The next round one has room whatever the gap.
    EXPECT_NE(textOf(picture, "0x00000180"), nullptr);
  }
}

TEST(Picture, LengthsOfCutHolesChangeUnitWhereTheyReachIt) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1025, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {(1U << 20U) - 52, "1023.9 KiB"},
      {(1U << 20U) - 51, "1.0 MiB"},
      {(1U << 20U) - 1, "1.0 MiB"},
      {1U << 20U, "1.0 MiB"},
      {std::uint64_t{3} << 29U, "1.5 GiB"},
      {(std::uint64_t{1} << 32U) - 1, "4.0 GiB"},
  };
  for (const auto& [length, text] : cases) EXPECT_EQ(lengthText(length), text) << length;
  // As a cut writes them: 100 bytes of data each side of the hole.
  for (const std::uint64_t hole : {1023U, 1024U, 1025U}) {
    SCOPED_TRACE(hole);
    const Picture picture = drawn(digestOf(0, 200 + hole, {{0, 100}, {100 + hole, 100}}));
    ASSERT_EQ(marksOf(picture, MarkKind::Cut).size(), 1U);
    EXPECT_TRUE(hasText(picture, hole < 1024 ? "// 1023 B" : "// 1.0 KiB"));
  }
}

TEST(Picture, OnlyAnImagePastTheTopBreaksItsAxis) {
  // An image from 0xFFFFFF00 ending 1 byte before the top, at it, and 1 and 2 bytes past.
  for (const std::uint64_t length : {0xFFU, 0x100U, 0x101U, 0x102U}) {
    SCOPED_TRACE(length);
    const Picture picture = drawn(digestOf(0xFFFFFF00U, length, {{0, length}}));
    const bool wraps = length > 0x100;
    EXPECT_EQ(marksOf(picture, MarkKind::Top).size(), wraps ? 1U : 0U);
    const auto data = marksOf(picture, MarkKind::Data);
    ASSERT_EQ(data.size(), wraps ? 2U : 1U);
    // The data reach both ends of the axis, and so does its line.
    EXPECT_EQ(data.front()->x, 8);
    EXPECT_EQ(data.back()->x + data.back()->width, kPictureWidth - 8);
    int lineStart = kPictureWidth;
    int lineEnd = 0;
    int pieces = 0;
    for (const PictureLine& line : picture.lines) {
      if (line.y1 != line.y2) continue;
      ++pieces;
      lineStart = std::min(lineStart, line.x1);
      lineEnd = std::max(lineEnd, line.x2);
    }
    EXPECT_EQ(pieces, wraps ? 2 : 1);
    EXPECT_EQ(lineStart, 8);
    EXPECT_EQ(lineEnd, kPictureWidth - 8);
    const PictureText* highest =
        textOf(picture, wraps ? "0xFFFFFFFF" : hex8(0xFFFFFF00U + length - 1));
    ASSERT_NE(highest, nullptr);
    EXPECT_EQ(extentOf(*highest).to, kPictureWidth - 8);
    const PictureText* lowest = textOf(picture, wraps ? "0x00000000" : "0xFFFFFF00");
    ASSERT_NE(lowest, nullptr);
    EXPECT_EQ(lowest->x, 8);
  }
}

// Each of up to 4,096 groups of damaged blocks its own mark; one more halves them.
TEST(Picture, DamagedBlocksGroupOnlyPastTheGroupLimit) {
  for (const std::size_t count : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}}) {
    SCOPED_TRACE(count);
    PictureDigest digest;
    for (std::size_t i = 0; i < count; ++i) {
      BlockRecord block;
      block.number = static_cast<std::int64_t>(i + 1);
      block.address = static_cast<std::int32_t>(i * 4);
      block.size = 1;
      block.imageOffset = i * 4;
      block.events.add(BlockEvent::Overlaps);
      digest.addDamaged(block);
    }
    digest.setImage(0, count * 4, [](auto&&) {});
    ASSERT_TRUE(digest.damagedGrouped());
    const std::size_t groups = count <= PictureDigest::kDamagedGroups ? count : (count + 1) / 2;
    EXPECT_EQ(digest.damaged().size(), groups);
    // At the widest picture every group lies two pixels from the next: a mark each.
    const Picture picture = drawn(digest, kMaxPictureWidth);
    std::size_t marks = 0;
    std::uint64_t shown = 0;
    for (const PictureMark& mark : picture.marks) {
      if (!isDamage(mark)) continue;
      ++marks;
      shown += blocksIn(mark);
    }
    EXPECT_EQ(marks, groups);
    EXPECT_EQ(shown, count);
  }
}

TEST(Picture, FillerIsDrawnWhereItHasAWholePixelOfItsOwn) {
  // 3,776 bytes on the 944 pixels of the axis: 4 bytes a pixel, the hole starting on one.
  // Less than a pixel lies under the data beside it; a pixel or more is a mark of its own.
  for (const std::uint64_t hole : {3U, 4U, 5U, 8U}) {
    SCOPED_TRACE(hole);
    const Picture picture = drawn(digestOf(0x1000, 3776, {{0, 400}, {400 + hole, 3376 - hole}}));
    const auto filler = marksOf(picture, MarkKind::Filler);
    ASSERT_EQ(filler.size(), hole >= 4 ? 1U : 0U);
    if (filler.empty()) continue;
    EXPECT_EQ(filler[0]->x, 108);
    EXPECT_EQ(filler[0]->width, static_cast<int>((hole + 3) / 4));  // every pixel it touches
    EXPECT_EQ(filler[0]->from, 400U);
    EXPECT_EQ(filler[0]->to, 400 + hole);
  }
}

TEST(Picture, HolesAreFillerOnlyWhereTheImageWritesIt) {
  const Ran ran = run(testing::damagedPictureFile());
  for (const ImageFormat format :
       {ImageFormat::Raw, ImageFormat::Elf, ImageFormat::IntelHex, ImageFormat::SRecord}) {
    const Picture picture = drawPicture(ran.report, ProcessMode::Flash, format, kPictureWidth);
    const std::string word = format == ImageFormat::Raw ? "filler 0x" : "hole 0x";
    int holes = 0;
    for (const PictureMark& mark : picture.marks) {
      if (mark.kind != MarkKind::Filler && mark.kind != MarkKind::Cut) continue;
      ++holes;
      EXPECT_EQ(mark.title.rfind(word, 0), 0U) << mark.title;
    }
    EXPECT_GE(holes, 3);
    EXPECT_TRUE(hasText(picture, format == ImageFormat::Raw ? "filler (0xFF)" : "hole (left out)"));
  }
}

TEST(Picture, LoaderFilesShowTheirThreeParts) {
  Bytes file = testing::babeHeader(0x21, 0x300);
  // In Loader mode these four bytes give the prologue size, here 256. The payload takes what is
  // left: 0x300 - 0x100 = 512 bytes.
  testing::putLe32(file, 552, 0x100);
  const Ran ran = run(file, ProcessMode::Loader);
  const Picture picture = drawPicture(ran.report, ProcessMode::Loader, ImageFormat::Raw, 960);
  std::vector<std::string> titles;
  for (const PictureMark* mark : marksOf(picture, MarkKind::Part)) titles.push_back(mark->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"header 0x00000000-0x0000037F (896 bytes)",
                                              "prologue 0x00000380-0x0000047F (256 bytes)",
                                              "payload 0x00000480-0x0000067F (512 bytes)"}));
}

TEST(Picture, SaysWhyThereIsNone) {
  // A header too short or not valid, in both modes.
  for (const Bytes& file : {Bytes(1000, 0x12), Bytes(1, 0xBA), Bytes{}}) {
    for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
      const Ran invalid = run(file, mode);
      const Picture none = drawPicture(invalid.report, mode, ImageFormat::Raw, 960);
      EXPECT_TRUE(none.marks.empty());
      EXPECT_TRUE(hasText(none, "No picture: the header is not valid.")) << file.size();
    }
  }
  // A run that ended before it read a byte of its input: it names no header.
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    TempDir dir;
    RunReport report;
    report.keepPicture = true;
    MemoryLog log;
    RunOptions options;
    options.report = &report;
    options.target = OutputTarget::None;
    EXPECT_THROW(runProcess({dir.file("missing.mbn"), dir.file("out"), mode}, log, options),
                 RunError);
    const Picture none = drawPicture(report, mode, ImageFormat::Raw, 960);
    EXPECT_TRUE(none.marks.empty());
    ASSERT_EQ(none.texts.size(), 1U);
    EXPECT_EQ(none.texts[0].text, "No picture: the header was not read.");
  }
}

TEST(PictureSvg, EscapesTextAndKeepsEveryTitle) {
  Picture picture;
  picture.width = 400;
  picture.height = 50;
  // The title holds all four characters that need escaping. The ampersand must be escaped without
  // touching those that the other escapes bring in.
  picture.marks.push_back({MarkKind::Data, PictureInk::Data, 1, 2, 3, 4, "a<b & \"c\">", 0, 1});
  picture.marks.push_back({MarkKind::Swatch, PictureInk::Filler, 5, 6, 7, 8, {}, 0, 0});
  picture.texts.push_back({10, 20, TextAnchor::End, "x<y"});
  const std::string svg = pictureSvg(picture);
  EXPECT_NE(svg.find("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"#2B6CB0\">"
                     "<title>a&lt;b &amp; &quot;c&quot;&gt;</title></rect>"),
            std::string::npos)
      << svg;
  // A mark without a title is closed at once, with no empty title element inside.
  EXPECT_NE(svg.find("<rect x=\"5\" y=\"6\" width=\"7\" height=\"8\" fill=\"#D5DAE0\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text x=\"10\" y=\"20\" text-anchor=\"end\">x&lt;y</text>"),
            std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace drelvik
