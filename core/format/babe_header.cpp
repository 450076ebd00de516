// The BABE header's validity test and analysis.
#include "core/format/babe_header.hpp"

#include <string>

#include "core/format/le_reader.hpp"
#include "core/format/number_forms.hpp"

namespace drelvik {
namespace {

// Recognises a header by its first two bytes and reads out what the log and the table's reader
// need. One lookup, platformOf, turns the family byte and a platform byte into name, log line and
// entry width together, so platformName and analyzeHeader agree on the same header. analyzeHeader
// doesn't call isValidHeader: it reads whatever bytes it is given.
constexpr std::uint8_t kFamily20 = 0x20;
constexpr std::uint8_t kFamily21 = 0x21;

struct Platform {
  const char* name;
  const char* line;
  int entryWidth;
};

Platform platformOf(const BabeHeader& header) {
  constexpr const char* kUnknown = "Header is unknown DB...";
  switch (header[kFamilyOffset]) {
    // The family decides which byte holds the platform: offset 10 here, offset 11 for 0x21.
    case kFamily20:
      switch (header[kPlatform20Offset]) {
        case 0x10:
          return {"DB2010", "Header is DB2010...", 1};
        case 0x01:
          return {"DB2000", "Header is DB2000...", 1};
        default:
          return {"unknown", kUnknown, 1};
      }
    case kFamily21:
      // "Header is DB2020" without the dots of its siblings is the established
      // wording of this line, which users and scripts know: it stays.
      if (header[kPlatform21Offset] == 0x10) return {"DB2020", "Header is DB2020", 20};
      return {"unknown", kUnknown, 20};
    default:
      // An unknown family still gets a width, the same 20 that BlockTableShape starts with.
      return {"unknown", kUnknown, 20};
  }
}

}  // namespace

const char* colourName(const BabeHeader& header) {
  const std::uint8_t colour = header[kColourOffset];
  if (colour == 0x60) return "Brown";
  if (colour == 0xFF) return "Blue";
  // Red also stands for unknown values: 0x00 and 0x61 both end here.
  return "Red";
}

const char* platformName(const BabeHeader& header) { return platformOf(header).name; }

bool isValidHeader(const BabeHeader& header) { return header[0] == 0xBA && header[1] == 0xBE; }

std::int32_t PrologueSize(const BabeHeader& header) {
  return readLe32(header, kPrologueSizeOffset);
}

BlockTableShape analyzeHeader(const BabeHeader& header, ProcessMode mode, LogSink& log) {
  BlockTableShape shape;
  if (mode == ProcessMode::Flash) {
    // Taken as signed and not range-checked: FF FF FF FF logs as "-1 (0xFFFFFFFF)" and returns -1.
    shape.blockCount = readLe32(header, kBlockCountOffset);
    log.appendLine("Flashblocks: " + decimal(shape.blockCount) + " (0x" + hex(shape.blockCount) +
                   ")");
  }
  log.appendLine("Header CID is " + decimal(header[kCidOffset]) + "...");
  log.appendLine(std::string("Header color: ") + colourName(header));
  const Platform platform = platformOf(header);
  log.appendLine(platform.line);
  shape.entryWidth = platform.entryWidth;
  return shape;
}

}  // namespace drelvik
