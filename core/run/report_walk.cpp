// The report's keys in their order, walked for each output.
#include "core/run/report_walk.hpp"

namespace drelvik {
namespace {

// The report's values by their C++ types, so that each key reads as one line.
class Walk {
 public:
  explicit Walk(ReportWriter& writer) : writer_(writer) {}

  // The overload set decides how a C++ type is reported: signed integers widen to 64 bits through
  // integer(), unsigned ones through unsignedInteger(), so a uint8_t comes out as a number and not
  // as a character.
  void value(bool v) { writer_.boolean(v); }
  void value(std::int32_t v) { writer_.integer(v); }
  void value(std::int64_t v) { writer_.integer(v); }
  void value(std::uint8_t v) { writer_.unsignedInteger(v); }
  void value(std::uint32_t v) { writer_.unsignedInteger(v); }
  void value(std::uint64_t v) { writer_.unsignedInteger(v); }
  // Needed beside the std::string overload: without it a string literal would convert to bool in
  // preference to std::string and be written as true.
  void value(const char* v) { writer_.text(v); }
  void value(const std::string& v) { writer_.text(v); }
  // An empty optional is written as null; a filled one goes on to the overload for its content.
  // The key is therefore present either way.
  template <typename T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      writer_.null();
    }
  }

  // Writes the key and then its value, the order a ReportWriter expects inside an object. For an
  // array or a nested object the functions below call key() themselves and then begin the value.
  template <typename T>
  void field(std::string_view name, const T& v) {
    writer_.key(name);
    value(v);
  }

  ReportWriter& writer() { return writer_; }

 private:
  ReportWriter& writer_;
};

// The header's fields: none where the header is not valid, and each mode's
// own fields only in that mode.
void header(Walk& walk, ProcessMode mode, const HeaderFacts& facts) {
  // Wraps a value in an optional of its own type, empty when the header is not valid, so field()
  // writes null for every fact through one path. Only "valid" itself bypasses it.
  const auto fact = [&facts](auto v) {
    return facts.valid ? std::optional<decltype(v)>(v) : std::nullopt;
  };
  walk.writer().beginObject();
  walk.field("valid", facts.valid);
  walk.field("family", fact(facts.family));
  walk.field("platform", fact(facts.platform));
  walk.field("cid", fact(facts.cid));
  walk.field("colour", fact(facts.colour));
  if (mode == ProcessMode::Flash) {
    walk.field("blockCount", fact(facts.blockCount));
    // The braces give the value the type of the signed overload and refuse a narrowing conversion
    // at compile time.
    walk.field("entryWidth", fact(std::int32_t{facts.entryWidth}));
  } else {
    walk.field("prologueSize", fact(facts.prologueSize));
  }
  walk.writer().endObject();
}

void block(Walk& walk, const BlockRecord& record) {
  ReportWriter& writer = walk.writer();
  writer.beginObject();
  walk.field("number", record.number);
  walk.field("address", unsignedAddress(record.address));
  walk.field("statedSize", record.statedSize);
  walk.field("size", record.size);
  walk.field("fileOffset", record.fileOffset);
  walk.field("imageOffset", record.imageOffset);
  writer.key("events");
  writer.beginArray();
  for (const BlockEvent event : record.events.list()) writer.text(namesOf(event).key);
  writer.endArray();
  writer.endObject();
}

void flashParts(Walk& walk, const RunReport& report) {
  ReportWriter& writer = walk.writer();
  writer.key("blocks");
  writer.beginArray();
  for (const BlockRecord& record : report.blocks) block(walk, record);
  writer.endArray();
  writer.key("image");
  if (report.image) {
    writer.beginObject();
    walk.field("origin", unsignedAddress(report.image->origin));
    walk.field("length", report.image->length);
    walk.field("fillerBytes", report.image->fillerBytes);
    writer.endObject();
  } else {
    writer.null();
  }
  writer.key("runs");
  writer.beginArray();
  for (const DataRun& run : report.runs) {
    writer.beginObject();
    walk.field("address", run.address);
    walk.field("imageOffset", run.imageOffset);
    walk.field("length", run.length);
    writer.endObject();
  }
  writer.endArray();
}

// Writes the key in both cases, with null for a part that was not found, so a reader can tell it
// from a part of size 0.
void part(Walk& walk, std::string_view name, const std::optional<LoaderPart>& loaderPart) {
  walk.writer().key(name);
  if (!loaderPart) {
    walk.writer().null();
    return;
  }
  walk.writer().beginObject();
  walk.field("offset", loaderPart->offset);
  walk.field("size", loaderPart->size);
  walk.writer().endObject();
}

// The loader counterpart of flashParts, also called inside the open report object. A run that
// recorded no loader facts gives a single null instead of an object with null parts.
void loaderParts(Walk& walk, const RunReport& report) {
  ReportWriter& writer = walk.writer();
  writer.key("loader");
  if (!report.loader) {
    writer.null();
    return;
  }
  writer.beginObject();
  walk.field("fileSize", report.loader->fileSize);
  part(walk, "prologue", report.loader->prologue);
  part(walk, "payload", report.loader->payload);
  writer.endObject();
}

}  // namespace

// Writes no key of its own, so the object can stand alone. It shares header() with walkReport,
// which keeps the two forms of the header alike.
void walkHeader(ProcessMode mode, const HeaderFacts& facts, ReportWriter& writer) {
  Walk walk(writer);
  header(walk, mode, facts);
}

void walkReport(const RunSummary& summary, const RunReport& report, ReportWriter& writer) {
  Walk walk(writer);
  const bool flash = summary.mode == ProcessMode::Flash;
  writer.beginObject();
  walk.field("input", summary.input);
  walk.field("mode", nameOf(summary.mode));
  walk.field("format", nameOf(summary.format));
  walk.field("byteOrder", summary.byteOrder ? std::optional<const char*>(nameOf(*summary.byteOrder))
                                            : std::nullopt);
  writer.key("header");
  header(walk, summary.mode, report.header);
  if (flash) {
    flashParts(walk, report);
  } else {
    loaderParts(walk, report);
  }
  writer.key("outputs");
  writer.beginArray();
  for (const OutputRecord& output : report.outputs) {
    writer.beginObject();
    walk.field("path", output.path);
    walk.field("bytes", output.bytes);
    writer.endObject();
  }
  writer.endArray();
  writer.key("log");
  writer.beginArray();
  for (const std::string& line : summary.log) writer.text(line);
  writer.endArray();
  walk.field("error", summary.error);
  walk.field("exitStatus", std::int32_t{summary.exitStatus});
  writer.endObject();
}

}  // namespace drelvik
