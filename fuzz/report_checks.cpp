// The report and the picture of a flash run that kept its report, held against the
// model.
#include "fuzz/report_checks.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/run/picture.hpp"
#include "core/run/picture_svg.hpp"
#include "fuzz/fuzz_check.hpp"

namespace drelvik::fuzz {

void checkReport(const RunReport& report, const FlashModel& model) {
  check(report.header.valid, "report: a valid header");
  check(report.image.has_value(), "report: image facts of a finished layout");
  check(report.image->length == model.imageSize, "report: image length");
  check(report.image->fillerBytes == modelFiller(model), "report: filler bytes");
  const std::optional<std::uint32_t> origin =
      model.blocks.empty() ? std::nullopt : model.blocks.front().address;
  check(unsignedAddress(report.image->origin) == origin,
        "report: image origin is the first block's address");
  const std::vector<DataRun> runs = modelRuns(model, origin.value_or(0));
  check(std::equal(report.runs.begin(), report.runs.end(), runs.begin(), runs.end(),
                   [](const DataRun& a, const DataRun& b) {
                     return a.address == b.address && a.imageOffset == b.imageOffset &&
                            a.length == b.length;
                   }),
        "report: the image's runs of data, in address order");
  check(report.blocks.size() == model.blocks.size(), "report: one record per block reached");
  for (std::size_t i = 0; i < model.blocks.size(); ++i) {
    const BlockRecord& block = report.blocks[i];
    const ModelBlock& expected = model.blocks[i];
    check(block.number == static_cast<std::int64_t>(i) + 1, "report: block numbers");
    check(block.imageOffset == expected.imageOffset, "report: a block's image offset");
    const auto events = block.events.list();
    check(std::equal(events.begin(), events.end(), expected.events.begin(), expected.events.end()),
          "report: a block's events in log order");
  }
  for (const Placement& p : model.placements) {
    const bool found =
        std::any_of(report.blocks.begin(), report.blocks.end(), [&p](const auto& block) {
          return block.imageOffset == p.imageOffset && block.fileOffset == p.inputOffset &&
                 block.size == p.count;
        });
    check(found, "report: a placed block's file offset and size");
  }
}

void checkPicture(const RunReport& report, std::span<const std::uint8_t> input) {
  const int width = kMinPictureWidth + static_cast<int>(input.size() % 1700);
  const Picture picture = drawPicture(report, ProcessMode::Flash, ImageFormat::Raw, width);
  const PictureDigest& digest = report.picture;
  // An empty image still shows its damaged blocks; without one of them, nothing.
  if (!digest.hasImage() || (digest.length() == 0 && digest.damagedCount() == 0)) {
    check(picture.marks.empty(), "picture: no marks without an image or damage");
    return;
  }
  std::vector<const PictureMark*> data;
  std::uint64_t damaged = 0;
  for (const PictureMark& mark : picture.marks) {
    check(mark.width >= 1 && mark.height >= 1, "picture: a mark at least a pixel wide");
    check(mark.x >= 0 && mark.x + mark.width <= picture.width, "picture: marks inside");
    if (mark.kind == MarkKind::Data || mark.kind == MarkKind::MergedData) {
      check(data.empty() || data.back()->to <= mark.from, "picture: data in address order");
      data.push_back(&mark);
    }
    if (mark.kind == MarkKind::Damaged) ++damaged;
    if (mark.kind == MarkKind::MergedDamaged)
      damaged += std::stoull(mark.title.substr(mark.title.find(": ") + 2));
  }
  for (const DataRun& run : report.runs) {
    const std::uint64_t from = digest.positionOf(run.imageOffset);
    const auto holders = std::count_if(data.begin(), data.end(), [&](const auto* mark) {
      return mark->from <= from && from + run.length <= mark->to;
    });
    check(holders == 1, "picture: every run of data in exactly one mark");
  }
  const auto hurt = std::count_if(report.blocks.begin(), report.blocks.end(),
                                  [](const auto& block) { return !block.events.list().empty(); });
  check(damaged == static_cast<std::uint64_t>(hurt), "picture: every damaged block in a mark");
  const Picture kept =
      drawPicture(PictureDigest::of(report), report, ProcessMode::Flash, ImageFormat::Raw, width);
  check(pictureSvg(kept) == pictureSvg(picture), "picture: kept digest and report agree");
}

}  // namespace drelvik::fuzz
