// drelvik-cli's JSON report and block map.
#include "report_views.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/format/babe_header.hpp"
#include "core/format/number_forms.hpp"

namespace drelvik {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Addresses are the unsigned 32-bit values, as a disassembler shows them.
Json address(const std::optional<std::int32_t>& value) {
  if (!value) return nullptr;
  return static_cast<std::uint32_t>(*value);
}

Json headerJson(ProcessMode mode, const HeaderFacts& header) {
  Json json;
  json["valid"] = header.valid;
  const auto fact = [&header](auto value) { return header.valid ? Json(value) : Json(nullptr); };
  json["family"] = fact(header.family);
  json["platform"] = fact(header.platform);
  json["cid"] = fact(header.cid);
  json["colour"] = fact(header.colour);
  if (mode == ProcessMode::Flash) {
    json["blockCount"] = fact(header.blockCount);
    json["entryWidth"] = fact(header.entryWidth);
  } else {
    json["prologueSize"] = fact(header.prologueSize);
  }
  return json;
}

Json blockJson(const BlockRecord& block) {
  Json events = Json::array();
  for (const BlockEvent event : block.events.list()) events.push_back(namesOf(event).key);
  return {{"number", block.number},
          {"address", address(block.address)},
          {"statedSize", orNull(block.statedSize)},
          {"size", block.size},
          {"fileOffset", block.fileOffset},
          {"imageOffset", orNull(block.imageOffset)},
          {"events", events}};
}

Json partJson(const std::optional<LoaderPart>& part) {
  if (!part) return nullptr;
  return {{"offset", part->offset}, {"size", part->size}};
}

std::string hex32(std::uint32_t value) { return "0x" + hexDigits(value, 8); }

std::string hexOffset(std::uint64_t value) { return "0x" + hexDigits(value, 1); }

std::string sizeText(std::uint64_t value) {
  return std::to_string(value) + " (" + hexOffset(value) + ")";
}

// Columns padded to their widest cell: numbers right-aligned, words (the
// columns `leftAligned` names) left-aligned.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& leftAligned) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t padding = widths[i] - row[i].size();
      const bool left = i < leftAligned.size() && leftAligned[i];
      if (i > 0) text += "  ";
      if (!left) text.append(padding, ' ');
      text += row[i];
      if (left && i + 1 < row.size()) text.append(padding, ' ');
    }
    text += '\n';
  }
  return text;
}

std::string whatHappened(const BlockRecord& block) {
  std::string text;
  for (const BlockEvent event : block.events.list()) {
    if (!text.empty()) text += "; ";
    text += namesOf(event).words;
  }
  return text.empty() ? "placed" : text;
}

std::string flashMap(const RunReport& report) {
  std::string text;
  if (report.image) {
    const ImageFacts& image = *report.image;
    text += "Image origin " +
            (image.origin ? hex32(static_cast<std::uint32_t>(*image.origin)) : "none") +
            ", length " + sizeText(image.length) + " bytes, filler " + sizeText(image.fillerBytes) +
            " bytes\n";
  }
  std::vector<std::vector<std::string>> rows{{"Block", "Address", "Stated size", "Size taken",
                                              "File offset", "Image offset", "What happened"}};
  for (const BlockRecord& block : report.blocks) {
    rows.push_back({std::to_string(block.number),
                    block.address ? hex32(static_cast<std::uint32_t>(*block.address)) : "-",
                    block.statedSize ? std::to_string(*block.statedSize) : "-",
                    std::to_string(block.size), hexOffset(block.fileOffset),
                    block.imageOffset ? hexOffset(*block.imageOffset) : "-", whatHappened(block)});
  }
  text += alignedTable(rows, {false, false, false, false, false, false, true});
  if (!report.image) return text;
  std::vector<std::vector<std::string>> runs{{"Run", "Address", "Image offset", "Length"}};
  for (const DataRun& run : report.runs) {
    runs.push_back({std::to_string(runs.size()), hex32(run.address), hexOffset(run.imageOffset),
                    std::to_string(run.length)});
  }
  return text + "\n" + alignedTable(runs, {});
}

std::string loaderMap(const RunReport& report) {
  if (!report.loader) return {};
  const LoaderFacts& loader = *report.loader;
  if (!loader.prologue || !loader.payload) {
    const std::int64_t stated = report.header.prologueSize;
    return "Prologue size " + decimal(stated) + " (0x" + hex(stated) + ") does not fit the " +
           std::to_string(loader.fileSize - std::min<std::uint64_t>(loader.fileSize, kHeaderSize)) +
           " bytes behind the header\n";
  }
  return alignedTable(
      {{"Part", "Offset", "Size"},
       {"Prologue", sizeText(loader.prologue->offset), sizeText(loader.prologue->size)},
       {"Payload", sizeText(loader.payload->offset), sizeText(loader.payload->size)}},
      {true, false, false});
}

}  // namespace

std::string jsonReport(const RunSummary& summary, const RunReport& report) {
  const bool flash = summary.mode == ProcessMode::Flash;
  Json json;
  json["input"] = summary.input;
  json["mode"] = flash ? "flash" : "loader";
  json["format"] = nameOf(summary.format);
  json["header"] = headerJson(summary.mode, report.header);
  if (flash) {
    Json blocks = Json::array();
    for (const BlockRecord& block : report.blocks) blocks.push_back(blockJson(block));
    json["blocks"] = blocks;
    json["image"] = report.image ? Json{{"origin", address(report.image->origin)},
                                        {"length", report.image->length},
                                        {"fillerBytes", report.image->fillerBytes}}
                                 : Json(nullptr);
    Json runs = Json::array();
    for (const DataRun& run : report.runs) {
      runs.push_back(
          {{"address", run.address}, {"imageOffset", run.imageOffset}, {"length", run.length}});
    }
    json["runs"] = runs;
  } else {
    json["loader"] = report.loader ? Json{{"fileSize", report.loader->fileSize},
                                          {"prologue", partJson(report.loader->prologue)},
                                          {"payload", partJson(report.loader->payload)}}
                                   : Json(nullptr);
  }
  Json outputs = Json::array();
  for (const OutputRecord& output : report.outputs) {
    outputs.push_back({{"path", output.path}, {"bytes", output.bytes}});
  }
  json["outputs"] = outputs;
  json["log"] = summary.log;
  json["error"] = orNull(summary.error);
  json["exitStatus"] = summary.exitStatus;
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string blockMap(ProcessMode mode, const RunReport& report) {
  return mode == ProcessMode::Flash ? flashMap(report) : loaderMap(report);
}

}  // namespace drelvik
