// drelvik-cli's JSON report and block map.
#include "report_views.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/format/babe_header.hpp"
#include "core/format/number_forms.hpp"

namespace drelvik {
namespace {

// Text gathered in pieces of 64 KiB before it goes to the stream.
class Pieces {
 public:
  explicit Pieces(std::ostream& out) : out_(out) {}
  ~Pieces() { flush(); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  std::string& text() { return text_; }
  void spill() {
    if (text_.size() >= kPiece) flush();
  }
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::ostream& out_;
  std::string text_;
};

template <typename Number>
void appendNumber(std::string& text, Number value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  text.append(digits.data(), end);
}

// The JSON text as nlohmann::json's dump(2) gives it, written as the report is
// walked. Each text is escaped by the library itself, so its escapes and its
// U+FFFD for bytes that are not UTF-8 stay the library's.
class JsonWriter final : public ReportWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void beginObject() override { open('{'); }
  void endObject() override { close('}'); }
  void beginArray() override { open('['); }
  void endArray() override { close(']'); }
  void key(std::string_view name) override {
    nextElement();
    escaped(name);
    out_.text() += ": ";
    keyed_ = true;
  }
  void null() override {
    startValue();
    out_.text() += "null";
  }
  void boolean(bool value) override {
    startValue();
    out_.text() += value ? "true" : "false";
  }
  void integer(std::int64_t value) override {
    startValue();
    appendNumber(out_.text(), value);
  }
  void unsignedInteger(std::uint64_t value) override {
    startValue();
    appendNumber(out_.text(), value);
  }
  void text(std::string_view value) override {
    startValue();
    escaped(value);
  }

  void finish() {
    out_.text() += '\n';
    out_.flush();
  }

 private:
  using Json = nlohmann::ordered_json;

  void escaped(std::string_view value) {
    // Keys, numbers' words and most names need no escape: the library would
    // give them back as they are.
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; })) {
      std::string& text = out_.text();
      text += '"';
      text += value;
      text += '"';
      return;
    }
    scratch_.get_ref<std::string&>().assign(value);
    out_.text() += scratch_.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void indent(std::size_t depth) {
    out_.text() += '\n';
    out_.text().append(2 * depth, ' ');
  }
  // An array's element or an object's key: a comma after the one before, and a
  // line of its own.
  void nextElement() {
    if (filled_.empty()) return;
    if (filled_.back()) out_.text() += ',';
    filled_.back() = true;
    indent(filled_.size());
    out_.spill();
  }
  void startValue() {
    if (keyed_) {
      keyed_ = false;
    } else {
      nextElement();
    }
  }
  void open(char bracket) {
    startValue();
    out_.text() += bracket;
    filled_.push_back(false);
  }
  // An empty object or array closes on its own line's bracket: {} and [].
  void close(char bracket) {
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) indent(filled_.size());
    out_.text() += bracket;
  }

  Pieces out_;
  Json scratch_ = std::string();
  std::vector<bool> filled_;  // per open object or array: whether it holds anything yet
  bool keyed_ = false;        // a key was written and waits for its value
};

// "0x" and at least `digits` upper-case hex digits, made without a detour: a
// map of a million blocks makes four million of them.
std::string prefixedHex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 18> text{};
  char* start = text.data() + text.size();
  int written = 0;
  do {
    *--start = kDigits[value & 0xFU];
    value >>= 4U;
    ++written;
  } while (value != 0 || written < digits);
  *--start = 'x';
  *--start = '0';
  return {start, text.data() + text.size()};
}

std::string hex32(std::uint32_t value) { return prefixedHex(value, 8); }

std::string hexOffset(std::uint64_t value) { return prefixedHex(value, 1); }

std::string sizeText(std::uint64_t value) {
  return std::to_string(value) + " (" + hexOffset(value) + ")";
}

// Columns padded to their widest cell: numbers right-aligned, words (the
// columns `leftAligned` names) left-aligned. `rowAt(i)` makes row i (0 is the
// heading) when it is wanted, twice: once to measure, once to write, so that no
// table is ever held whole.
template <std::size_t Columns, typename RowAt>
void alignedTable(Pieces& out, std::size_t rows, const RowAt& rowAt,
                  const std::array<bool, Columns>& leftAligned) {
  std::array<std::size_t, Columns> widths{};
  for (std::size_t r = 0; r < rows; ++r) {
    const std::array<std::string, Columns> row = rowAt(r);
    for (std::size_t i = 0; i < Columns; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const std::array<std::string, Columns> row = rowAt(r);
    std::string& text = out.text();
    for (std::size_t i = 0; i < Columns; ++i) {
      const std::size_t padding = widths[i] - row[i].size();
      const bool left = leftAligned[i];
      if (i > 0) text += "  ";
      if (!left) text.append(padding, ' ');
      text += row[i];
      if (left && i + 1 < Columns) text.append(padding, ' ');
    }
    text += '\n';
    out.spill();
  }
}

std::string whatHappened(const BlockRecord& block) {
  std::string text;
  for (const BlockEvent event : block.events.list()) {
    if (!text.empty()) text += "; ";
    text += namesOf(event).words;
  }
  return text.empty() ? "placed" : text;
}

void flashMap(Pieces& out, const RunReport& report) {
  if (report.image) {
    const ImageFacts& image = *report.image;
    out.text() += "Image origin " +
                  (image.origin ? hex32(unsignedAddress(*image.origin)) : "none") + ", length " +
                  sizeText(image.length) + " bytes, filler " + sizeText(image.fillerBytes) +
                  " bytes\n";
  }
  using BlockRow = std::array<std::string, 7>;
  const auto blockRow = [&report](std::size_t r) -> BlockRow {
    if (r == 0)
      return {"Block",       "Address",      "Stated size",  "Size taken",
              "File offset", "Image offset", "What happened"};
    const BlockRecord block = report.blocks[r - 1];
    return {std::to_string(block.number),
            block.address ? hex32(unsignedAddress(*block.address)) : "-",
            block.statedSize ? std::to_string(*block.statedSize) : "-",
            std::to_string(block.size),
            hexOffset(block.fileOffset),
            block.imageOffset ? hexOffset(*block.imageOffset) : "-",
            whatHappened(block)};
  };
  alignedTable<7>(out, report.blocks.size() + 1, blockRow,
                  {false, false, false, false, false, false, true});
  if (!report.image) return;
  out.text() += '\n';
  using RunRow = std::array<std::string, 4>;
  const auto runRow = [&report](std::size_t r) -> RunRow {
    if (r == 0) return {"Run", "Address", "Image offset", "Length"};
    const DataRun& run = report.runs[r - 1];
    return {std::to_string(r), hex32(run.address), hexOffset(run.imageOffset),
            std::to_string(run.length)};
  };
  alignedTable<4>(out, report.runs.size() + 1, runRow, {});
}

void loaderMap(Pieces& out, const RunReport& report) {
  if (!report.loader) return;
  const LoaderFacts& loader = *report.loader;
  if (!loader.prologue || !loader.payload) {
    const std::int64_t stated = report.header.prologueSize;
    out.text() +=
        "Prologue size " + decimal(stated) + " (0x" + hex(stated) + ") does not fit the " +
        std::to_string(loader.fileSize - std::min<std::uint64_t>(loader.fileSize, kHeaderSize)) +
        " bytes behind the header\n";
    return;
  }
  const std::array<std::array<std::string, 3>, 3> rows{{
      {"Part", "Offset", "Size"},
      {"Prologue", sizeText(loader.prologue->offset), sizeText(loader.prologue->size)},
      {"Payload", sizeText(loader.payload->offset), sizeText(loader.payload->size)},
  }};
  alignedTable<3>(out, rows.size(), [&rows](std::size_t r) { return rows[r]; },
                  {true, false, false});
}

}  // namespace

void writeJsonReport(std::ostream& out, const RunSummary& summary, const RunReport& report) {
  JsonWriter writer(out);
  walkReport(summary, report, writer);
  writer.finish();
}

void writeBlockMap(std::ostream& out, ProcessMode mode, const RunReport& report) {
  Pieces pieces(out);
  if (mode == ProcessMode::Flash) {
    flashMap(pieces, report);
  } else {
    loaderMap(pieces, report);
  }
}

}  // namespace drelvik
