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

// Everything the picture must show of the report, checked at one width.
void expectPictureHoldsReport(const RunReport& report, int width, const std::string& name) {
  // Names the file and the width in a failure, since the same checks run for many files at several
  // widths.
  SCOPED_TRACE(name + " at " + std::to_string(width) + " px");
  const Picture picture = drawPicture(report, ProcessMode::Flash, ImageFormat::Raw, width);
  const PictureDigest& digest = report.picture;
  ASSERT_EQ(picture.width, width);

  for (const PictureMark& mark : picture.marks) {
    // Even a run far narrower than a pixel must stay visible, and the widening must not push a
    // mark over either edge.
    EXPECT_GE(mark.width, 1) << mark.title;
    EXPECT_GE(mark.x, 0) << mark.title;
    EXPECT_LE(mark.x + mark.width, width) << mark.title;
  }

  // Runs of data: each inside exactly one mark of data, the marks in address order.
  std::vector<const PictureMark*> data;
  for (const PictureMark& mark : picture.marks)
    if (isData(mark)) data.push_back(&mark);
  for (std::size_t i = 1; i < data.size(); ++i) {
    // Equality is allowed because ends are exclusive: neighbours may touch but not overlap.
    EXPECT_LE(data[i - 1]->to, data[i]->from);
    EXPECT_GE(data[i]->x, data[i - 1]->x) << data[i]->title;
  }
  std::vector<std::uint64_t> runsIn(data.size());
  std::vector<std::uint64_t> bytesIn(data.size());
  for (const DataRun& each : report.runs) {
    // Marks are placed by address, so an offset into the image has to be translated first. The two
    // orders differ when the image passes 0xFFFFFFFF and goes on at address 0.
    const std::uint64_t from = digest.positionOf(each.imageOffset);
    const std::uint64_t to = from + each.length;
    const auto holder = std::find_if(data.begin(), data.end(), [&](const PictureMark* mark) {
      return mark->from <= from && to <= mark->to;
    });
    // Has to stop here, since the lines below use the holder as an index and a pointer. It leaves
    // only this helper, so the caller goes on with the next width.
    ASSERT_NE(holder, data.end()) << "run at " << hex8(each.address) << " has no mark";
    const auto at = static_cast<std::size_t>(holder - data.begin());
    ++runsIn[at];
    bytesIn[at] += each.length;
    if ((*holder)->kind == MarkKind::Data) {
      // The last address is inclusive, hence the minus one: 16 bytes at 0x1000 end at 0x0000100F.
      // The mask keeps the sum to 32 bits, so it prints as eight digits.
      EXPECT_EQ((*holder)->title, "data " + hex8(each.address) + "-" +
                                      hex8((each.address + each.length - 1) & 0xFFFFFFFFU) + " (" +
                                      std::to_string(each.length) + " bytes)");
    }
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_GE(runsIn[i], 1U) << data[i]->title;  // no mark without a run
    if (data[i]->kind == MarkKind::MergedData) {
      EXPECT_GE(runsIn[i], 2U);
      // A merged title opens with its number of runs, so the text before the first space must
      // equal the number counted above.
      EXPECT_EQ(data[i]->title.substr(0, data[i]->title.find(' ')), std::to_string(runsIn[i]));
      EXPECT_NE(data[i]->title.find("(" + std::to_string(bytesIn[i]) + " bytes of data)"),
                std::string::npos)
          << data[i]->title;
    }
  }

  // Filler and cut holes hold no data; a cut one is a long hole, written with its length.
  for (const PictureMark& mark : picture.marks) {
    if (mark.kind != MarkKind::Filler && mark.kind != MarkKind::Cut) continue;
    EXPECT_LT(mark.from, mark.to);
    // Two half-open ranges are apart when either one ends at or before the start of the other.
    for (const PictureMark* each : data)
      EXPECT_TRUE(each->to <= mark.from || mark.to <= each->from) << mark.title;
    EXPECT_NE(mark.title.find("(" + std::to_string(mark.to - mark.from) + " bytes)"),
              std::string::npos)
        << mark.title;
    if (mark.kind == MarkKind::Cut) {
      // Multiplying the hole instead of dividing the image avoids rounding, so the limit is exact.
      // A hole of exactly the share is not long enough.
      EXPECT_GT((mark.to - mark.from) * PictureDigest::kLongHoleShare, digest.length());
      EXPECT_TRUE(hasText(picture, "// " + lengthText(mark.to - mark.from))) << mark.title;
    }
  }
  const auto cuts =
      std::count_if(picture.marks.begin(), picture.marks.end(),
                    [](const PictureMark& mark) { return mark.kind == MarkKind::Cut; });
  // The loop shows that each cut is a long hole; equal counts show that no long hole was left
  // uncut.
  EXPECT_EQ(static_cast<std::size_t>(cuts), digest.longHoles().size());

  // Damaged blocks: each its own mark (there are fewer than 1,000), placed ones in order.
  std::vector<const PictureMark*> damage;
  for (const PictureMark& mark : picture.marks)
    if (isDamage(mark)) damage.push_back(&mark);
  std::size_t damagedBlocks = 0;
  for (const BlockRecord block : report.blocks) {
    // A block without events is undamaged and must not add to the count compared below.
    if (block.events.list().empty()) continue;
    ++damagedBlocks;
    std::string title = "block #" + std::to_string(block.number);
    // The cast keeps the low 32 bits, so a negative address prints as one in the upper half: -256
    // becomes 0xFFFFFF00.
    if (block.address) title += " at " + hex8(static_cast<std::uint32_t>(*block.address));
    title += ": " + words(block);
    const auto mark = std::find_if(damage.begin(), damage.end(),
                                   [&](const PictureMark* each) { return each->title == title; });
    ASSERT_NE(mark, damage.end()) << title;
    // A block with several events takes the colour of the first in its list, though the title
    // names them all.
    EXPECT_EQ((*mark)->ink, inkOf(block.events.list()[0]));
    // A block that never got a place in the image has no position to compare.
    if (block.imageOffset) {
      EXPECT_EQ((*mark)->from, digest.positionOf(*block.imageOffset)) << title;
    }
  }
  // Every damaged block found its mark above, so an equal count rules out marks that belong to no
  // block.
  EXPECT_EQ(damage.size(), damagedBlocks);
  for (std::size_t i = 1; i < damage.size(); ++i) {
    // Such a mark has 0 at both ends, which would look out of order after a placed one.
    if (damage[i]->to == 0 && damage[i]->from == 0) continue;  // never placed
    EXPECT_LE(damage[i - 1]->from, damage[i]->from);
    EXPECT_LE(damage[i - 1]->x, damage[i]->x);
  }
}

TEST(Picture, HoldsEveryRunAndDamagedBlockOfGeneratedFiles) {
  std::vector<std::pair<std::string, Bytes>> files = testing::randomFlashFiles(29, 160);
  for (const auto& each : testing::pictureFiles()) files.emplace_back(each.name, each.bytes);
  int drawn = 0;
  for (const auto& [name, bytes] : files) {
    const Ran ran = run(bytes);
    // Without an image, or with an empty one, the picture is only a line of text and there are no
    // marks to compare.
    if (!ran.report.image || ran.report.image->length == 0) continue;
    ++drawn;
    for (const int width : {kMinPictureWidth, 641, kPictureWidth, 2000})
      expectPictureHoldsReport(ran.report, width, name);
    // The digest kept during the run is the one a kept report gives.
    const Picture kept = drawPicture(ran.report, ProcessMode::Flash, ImageFormat::Raw, 700);
    // This digest is built afterwards from the kept blocks and runs, the other was filled as the
    // run went on. Comparing the SVG text covers places, colours, titles and captions in one step.
    const Picture made = drawPicture(PictureDigest::of(ran.report), ran.report, ProcessMode::Flash,
                                     ImageFormat::Raw, 700);
    EXPECT_EQ(pictureSvg(kept), pictureSvg(made)) << name;
  }
  // Guards against a test that passes because nearly all files were skipped.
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

// The pointers lead into `picture.marks`, so the picture must be a named object that outlives the
// result, not a temporary.
std::vector<const PictureMark*> marksOf(const Picture& picture, MarkKind kind) {
  std::vector<const PictureMark*> marks;
  for (const PictureMark& mark : picture.marks)
    if (mark.kind == kind) marks.push_back(&mark);
  return marks;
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
  // The small runs end at 499,998, so the last hole is 100,002 bytes, about a sixth of the image
  // and long enough to be cut.
  const PictureDigest digest = digestOf(0, 600001, runs);
  const Picture picture = drawn(digest);
  std::uint64_t counted = 0;
  std::uint64_t bytes = 0;
  int marks = 0;
  for (const PictureMark& mark : picture.marks) {
    if (!isData(mark)) continue;
    ++marks;
    if (mark.kind == MarkKind::Data) {
      // A plain mark stands for one run, and its title has its size after the bracket.
      ++counted;
      bytes += std::stoull(mark.title.substr(mark.title.find('(') + 1));
    } else {
      // stoull stops at the first character that is not a digit, so it reads the number of runs
      // that opens a merged title.
      counted += std::stoull(mark.title);
      bytes += std::stoull(mark.title.substr(mark.title.find('(') + 1));
    }
  }
  // The sums prove that merging hides no run and no byte: 100,000 runs of 3 bytes and one of 1.
  EXPECT_EQ(counted, 100001U);
  EXPECT_EQ(bytes, 300001U);
  // A mark per pixel column: the runs fill the width but for the cut hole before the last.
  EXPECT_LE(marks, kPictureWidth);
  // A lower limit too, since a few very wide merged marks would pass the sums above.
  EXPECT_GT(marks, kPictureWidth / 2);
  // The lone byte at the end stays a run of its own, one pixel wide.
  const auto data = marksOf(picture, MarkKind::Data);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back()->title, "data 0x000927C0-0x000927C0 (1 bytes)");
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
    // Titles are gathered in the order of the marks, so the comparison below also checks address
    // order.
    for (const PictureMark* mark : marksOf(picture, MarkKind::Data)) titles.push_back(mark->title);
    const auto tops = marksOf(picture, MarkKind::Top);
    if (past == 0) {
      EXPECT_EQ(titles, (std::vector<std::string>{"data 0xFFFFFF00-0xFFFFFFFF (256 bytes)"}));
      EXPECT_TRUE(tops.empty());
      // The image ends exactly at the top, so there is no low part and no gap to mark.
      continue;
    }
    const std::string low =
        "data 0x00000000-" + hex8(past - 1) + " (" + std::to_string(past) + " bytes)";
    // One run of the image becomes two marks, and the low part comes first although its bytes are
    // last in the image.
    ASSERT_EQ(titles, (std::vector<std::string>{low, "data 0xFFFFFF00-0xFFFFFFFF (256 bytes)"}));
    ASSERT_EQ(tops.size(), 1U);
    const auto data = marksOf(picture, MarkKind::Data);
    EXPECT_LE(data[0]->x + data[0]->width, tops[0]->x);
    EXPECT_LE(tops[0]->x + tops[0]->width, data[1]->x);
    // The gap runs from the end of the low part to just before the origin. With 1 byte past the
    // top it is 0x00000001-0xFFFFFEFF, 4,294,967,296 - 257 = 4,294,967,039 bytes.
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
      // Every seventh block gets no place in the image; it must still be counted in the marks.
      if (i % 7 != 6) block.imageOffset = i * 4;
      // The events alternate, so neighbouring blocks that merge are of different kinds.
      block.events.add(i % 2 == 0 ? BlockEvent::Overlaps : BlockEvent::Invalid);
      digest.addDamaged(block);
    }
    BlockRecord clean;
    clean.number = static_cast<std::int64_t>(count + 1);
    digest.addDamaged(clean);  // no event: not kept
    EXPECT_EQ(digest.damagedCount(), count);
    // The image is set after the damage was added, so blocks must be kept by offset and placed
    // only when drawn. The callback gives no runs, which leaves the image without data.
    digest.setImage(0x1000, count * 4, [](auto&&) {});
    const Picture picture = drawn(digest);
    std::uint64_t shown = 0;
    std::size_t marks = 0;
    for (const PictureMark& mark : picture.marks) {
      if (!isDamage(mark)) continue;
      ++marks;
      if (mark.kind == MarkKind::Damaged) {
        ++shown;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(mark.title.rfind("block #", 0), 0U) << mark.title;
      } else {
        EXPECT_EQ(mark.title.rfind("blocks #", 0), 0U) << mark.title;
        // A merged title has its number of blocks after the first colon and space.
        shown += std::stoull(mark.title.substr(mark.title.find(": ") + 2));
      }
    }
    EXPECT_EQ(shown, count);
    // The limit itself still counts as exact; one block more switches to merging.
    if (count <= PictureDigest::kExactDamaged) {
      EXPECT_EQ(marks, count);  // a mark each, however close
    } else {
      EXPECT_LE(marks, static_cast<std::size_t>(kPictureWidth));
    }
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
  // Longer than the 896-byte header, so the run fails on its content and not on its length.
  const Ran invalid = run(Bytes(1000, 0x12));
  const Picture none = drawPicture(invalid.report, ProcessMode::Flash, ImageFormat::Raw, 960);
  EXPECT_TRUE(none.marks.empty());
  EXPECT_TRUE(hasText(none, "No picture: the header is not valid."));
  // A valid header with no blocks gives an image of length 0, which has a reason of its own.
  const Ran empty = run(testing::flashFile({}));
  EXPECT_TRUE(hasText(drawPicture(empty.report, ProcessMode::Flash, ImageFormat::Raw, 960),
                      "No picture: the image is empty."));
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
