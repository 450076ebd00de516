// The BABE header's validity test and analysis.
#include "babe_header.hpp"

#include <string>

#include "le_reader.hpp"
#include "number_forms.hpp"

namespace drelvik {
namespace {

// Turns the header's bytes into log lines and a HeaderReport. The family byte decides both the
// entry width and which offset holds the platform byte, so the family is examined first.
// analyzeHeader does not call isValidHeader, so checking the first two bytes is left to its
// caller.
constexpr std::uint8_t kFamily20 = 0x20;
constexpr std::uint8_t kFamily21 = 0x21;

const char* colourName(std::uint8_t colour) {
  if (colour == 0x60) return "Brown";
  if (colour == 0xFF) return "Blue";
  return "Red";
}

struct Platform {
  const char* line;
  int entryWidth;
};

// The width follows the family alone: family 0x20 with an unlisted platform byte logs the unknown
// text yet keeps width 1, while an unlisted family gets 20.
Platform platformOf(const BabeHeader& header) {
  constexpr const char* kUnknown = "Header is unknown DB...";
  switch (header[kFamilyOffset]) {
    case kFamily20:
      switch (header[kPlatform20Offset]) {
        case 0x10:
          return {"Header is DB2010...", 1};
        case 0x01:
          return {"Header is DB2000...", 1};
        default:
          return {kUnknown, 1};
      }
    case kFamily21:
      return {header[kPlatform21Offset] == 0x10 ? "Header is DB2020" : kUnknown, 20};
    default:
      return {kUnknown, 20};
  }
}

}  // namespace

bool isValidHeader(const BabeHeader& header) { return header[0] == 0xBA && header[1] == 0xBE; }

std::int32_t PrologueSize(const BabeHeader& header) {
  return readLe32(header, kPrologueSizeOffset);
}

HeaderReport analyzeHeader(const BabeHeader& header, ProcessMode mode, LogSink& log) {
  HeaderReport report;
  // Outside Flash mode BlockCount keeps its default. The count is stored as read, with no range
  // check here.
  if (mode == ProcessMode::Flash) {
    report.BlockCount = readLe32(header, kBlockCountOffset);
    log.appendLine("Flashblocks: " + decimal(report.BlockCount) + " (0x" + hex(report.BlockCount) +
                   ")");
  }
  log.appendLine("Header CID is " + decimal(header[kCidOffset]) + "...");
  log.appendLine(std::string("Header color: ") + colourName(header[kColourOffset]));
  const Platform platform = platformOf(header);
  log.appendLine(platform.line);
  report.EntryWidth = platform.entryWidth;
  return report;
}

}  // namespace drelvik
