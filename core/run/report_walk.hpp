// The one description of a run's report: its keys, their order and their nulls,
// walked once for every output that shows it (drelvik-cli's JSON, the Python
// module's dicts). docs/report.schema.json publishes the same shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log_lines.hpp"
#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"

namespace drelvik {

// Everything the report holds besides what the run collects.
struct RunSummary {
  std::string input;  // made absolute
  ProcessMode mode = ProcessMode::Flash;
  ImageFormat format = ImageFormat::Raw;
  std::optional<ByteOrder> byteOrder;  // an ELF file's; none for the other outputs
  LogLines log;
  std::optional<std::string> error;  // the error box's text
  int exitStatus = 0;
};

// What an output does with the report as it is walked. Texts are the engine's
// bytes (paths, log lines), which need not be UTF-8; a writer decides how to
// show what is not.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  virtual void key(std::string_view name) = 0;  // the next value's, in an object
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsignedInteger(std::uint64_t value) = 0;
  virtual void text(std::string_view value) = 0;
};

// Hands `writer` the header's object alone: the fields of `mode`, null where
// the header is not valid.
void walkHeader(ProcessMode mode, const HeaderFacts& facts, ReportWriter& writer);

// Hands `writer` the report, value by value, in its keys' order; nothing of it
// is built whole, so a million blocks cost only their records.
void walkReport(const RunSummary& summary, const RunReport& report, ReportWriter& writer);

}  // namespace drelvik
