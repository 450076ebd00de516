// Reports and their parts as tuples of their fields, and back.
#include "python/report_state.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/format/babe_header.hpp"
#include "core/layout/flash_image.hpp"
#include "core/layout/raw_image.hpp"

namespace drelvik::python {

// Reports and their parts travel by value (pickle, copy, process pools) as
// tuples of their fields, texts as the system's bytes so that no name is lost,
// a report's blocks, runs and log packed into bytes; drelvik._restore makes
// them again, checked, and nothing else makes them: a report comes from a run.
py::tuple stateOf(const LoaderPart& part);
// stateOr() calls stateOf() from a template, where an overload declared later is found only
// through the argument's own namespace. The overloads it needs are therefore declared ahead of it.
py::tuple stateOf(const ImageFacts& image);
py::tuple stateOf(const LoaderFacts& loader);
template <typename T>
py::object stateOr(const std::optional<T>& value) {
  return value ? py::object(stateOf(*value)) : py::none();
}

py::tuple stateOf(const LoaderPart& part) { return py::make_tuple(part.offset, part.size); }

py::tuple stateOf(const Header& header) {
  const HeaderFacts& facts = header.facts;
  return py::make_tuple(nameOf(header.mode), facts.valid, facts.family, facts.platform, facts.cid,
                        facts.colour, facts.blockCount, facts.entryWidth, facts.prologueSize);
}

// Events are written by their key and not by their enum value, so a pickle does not depend on the
// order of the enum. The address stays signed here, unlike Block.address: 0x80000000 is written as
// -2147483648, which is what restored() reads into its 32-bit field.
py::tuple stateOf(const BlockRecord& block) {
  py::list events;
  for (const BlockEvent event : block.events.list()) events.append(namesOf(event).key);
  return py::make_tuple(block.number, block.address, block.statedSize, block.size, block.fileOffset,
                        block.imageOffset, py::tuple(events));
}

py::tuple stateOf(const ImageFacts& image) {
  return py::make_tuple(image.origin, image.length, image.fillerBytes);
}

py::tuple stateOf(const DataRun& run) {
  return py::make_tuple(run.address, run.imageOffset, run.length);
}

py::tuple stateOf(const LoaderFacts& loader) {
  return py::make_tuple(loader.fileSize, stateOr(loader.prologue), stateOr(loader.payload));
}

py::tuple stateOf(const OutputRecord& output) {
  return py::make_tuple(py::bytes(output.path), output.bytes);
}

template <typename Items>
py::tuple statesOf(const Items& items) {
  py::list states;
  for (const auto& item : items) states.append(stateOf(item));
  return py::tuple(states);
}

namespace {

// A report's state names its layout first; states without it are the tuples of
// every block's and run's fields that earlier versions made.
constexpr int kReportState = 2;

// A report's blocks and runs, each packed into a few bytes: numbers as unsigned
// LEB128 (7 bits a byte, the lowest first), each offset as its difference to the
// place where it would follow on from the one before, zigzagged (0, -1, 1, -2, ...
// as 0, 1, 2, 3, ...), so that a million blocks and runs travel in some 10 MB.
class Packer {
 public:
  void number(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_ += static_cast<char>((value & 0x7FU) | 0x80U);
      value >>= 7U;
    }
    bytes_ += static_cast<char>(value);
  }
  void difference(std::uint64_t value, std::uint64_t expected) {
    const auto d = static_cast<std::int64_t>(value - expected);
    number((static_cast<std::uint64_t>(d) << 1U) ^ static_cast<std::uint64_t>(d >> 63));
  }
  void byte(std::uint8_t value) { bytes_ += static_cast<char>(value); }
  py::bytes bytes() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::string bytes_;
};

class Unpacker {
 public:
  explicit Unpacker(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ == bytes_.size(); }
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const auto bits = static_cast<std::uint64_t>(byte());
      if (shift == 63 && (bits & 0x7EU) != 0) refuse();
      value |= (bits & 0x7FU) << shift;
      if ((bits & 0x80U) == 0) return value;
    }
    refuse();
  }
  std::uint64_t difference(std::uint64_t expected) {
    const std::uint64_t z = number();
    return expected + ((z >> 1U) ^ (~(z & 1U) + 1));
  }
  std::uint8_t byte() {
    if (at_ == bytes_.size()) refuse();
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  template <typename T>
  T within(std::uint64_t value) {
    if (value > std::numeric_limits<T>::max()) refuse();
    return static_cast<T>(value);
  }
  [[noreturn]] static void refuse() {
    throw py::value_error("not the state of a drelvik.Report: its blocks or runs are cut short");
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A block's flags: which fields are there, and how many events (3 bits) in the
// byte that follows, 2 bits each.
constexpr std::uint8_t kHasAddress = 1;
constexpr std::uint8_t kHasStatedSize = 2;
constexpr std::uint8_t kHasImageOffset = 4;
constexpr unsigned kEventCountShift = 3;

// Blocks are numbered 1, 2, ... in file order, so their numbers go unsaid; each
// one's data would follow the one before's behind an 8-byte block header.
py::bytes packedBlocks(const BlockRecords& blocks) {
  Packer out;
  std::uint64_t nextFileOffset = 0;
  std::uint64_t nextImageOffset = 0;
  for (const BlockRecord block : blocks) {
    const auto events = block.events.list();
    std::uint8_t flags = static_cast<std::uint8_t>(events.size() << kEventCountShift);
    if (block.address) flags |= kHasAddress;
    if (block.statedSize) flags |= kHasStatedSize;
    if (block.imageOffset) flags |= kHasImageOffset;
    out.byte(flags);
    if (!events.empty()) {
      std::uint8_t kinds = 0;
      for (std::size_t i = 0; i < events.size(); ++i)
        kinds |= static_cast<std::uint8_t>(static_cast<unsigned>(events[i]) << (2 * i));
      out.byte(kinds);
    }
    if (block.address) out.number(unsignedAddress(*block.address));
    if (block.statedSize) out.number(static_cast<std::uint32_t>(*block.statedSize));
    out.number(block.size);
    out.difference(block.fileOffset, nextFileOffset);
    nextFileOffset = block.fileOffset + block.size + kBlockHeaderSize;
    if (block.imageOffset) {
      out.difference(*block.imageOffset, nextImageOffset);
      nextImageOffset = *block.imageOffset + block.size;
    }
  }
  return out.bytes();
}

BlockRecords unpackedBlocks(std::string_view bytes) {
  Unpacker in(bytes);
  BlockRecords blocks;
  std::uint64_t nextFileOffset = 0;
  std::uint64_t nextImageOffset = 0;
  while (!in.done()) {
    BlockRecord block;
    block.number = static_cast<std::int64_t>(blocks.size()) + 1;
    const std::uint8_t flags = in.byte();
    const unsigned count = flags >> kEventCountShift;
    if (count > kBlockEventKinds) Unpacker::refuse();
    if (count > 0) {
      const std::uint8_t kinds = in.byte();
      for (unsigned i = 0; i < count; ++i)
        block.events.add(static_cast<BlockEvent>((kinds >> (2 * i)) & 0x3U));
    }
    if ((flags & kHasAddress) != 0)
      block.address = static_cast<std::int32_t>(in.within<std::uint32_t>(in.number()));
    if ((flags & kHasStatedSize) != 0)
      block.statedSize = static_cast<std::int32_t>(in.within<std::uint32_t>(in.number()));
    block.size = in.within<std::uint32_t>(in.number());
    block.fileOffset = in.difference(nextFileOffset);
    nextFileOffset = block.fileOffset + block.size + kBlockHeaderSize;
    if ((flags & kHasImageOffset) != 0) {
      block.imageOffset = in.difference(nextImageOffset);
      nextImageOffset = *block.imageOffset + block.size;
    }
    if (!BlockRecords::fits(block)) Unpacker::refuse();
    blocks.push_back(block);
  }
  return blocks;
}

// Runs lie in address order, each at the address its image offset has; each
// one's offset is said as its difference to the end of the one before.
py::bytes packedRuns(const std::vector<DataRun>& runs) {
  Packer out;
  std::uint64_t next = 0;
  for (const DataRun& run : runs) {
    out.difference(run.imageOffset, next);
    out.number(run.length);
    next = run.imageOffset + run.length;
  }
  return out.bytes();
}

std::vector<DataRun> unpackedRuns(std::string_view bytes, const std::optional<ImageFacts>& image) {
  Unpacker in(bytes);
  std::vector<DataRun> runs;
  const auto origin = unsignedAddress(image && image->origin ? *image->origin : 0);
  std::uint64_t next = 0;
  while (!in.done()) {
    DataRun run;
    run.imageOffset = in.difference(next);
    run.length = in.number();
    run.address = static_cast<std::uint32_t>(origin + run.imageOffset);
    next = run.imageOffset + run.length;
    runs.push_back(run);
  }
  return runs;
}

}  // namespace

py::tuple stateOf(const Outcome& outcome) {
  const RunReport& report = outcome.report;
  const std::string& log = outcome.log.packed();
  return py::make_tuple(
      kReportState, stateOf(Header{report.header, outcome.mode}), nameOf(outcome.format),
      outcome.byteOrder ? py::object(py::str(nameOf(*outcome.byteOrder))) : py::none(),
      py::bytes(outcome.input), report.keepBlocks, report.blockEvents, packedBlocks(report.blocks),
      stateOr(report.image), packedRuns(report.runs), stateOr(report.loader),
      statesOf(report.outputs), py::bytes(log.data(), log.size()),
      outcome.error ? py::object(py::bytes(*outcome.error)) : py::none(), outcome.exitStatus);
}

// The fields of a state, or TypeError when it is not one of `kind`.
template <typename... T>
std::tuple<T...> fieldsOf(const py::handle& state, const char* kind) {
  // The cast fails when the number of fields differs or one does not convert, and both end as the
  // same TypeError: (16, "x") gives "not the state of a drelvik.Part". Integers are checked
  // against their C++ type, so -1 for an unsigned size is refused too.
  try {
    // pybind11 would fill a std::tuple from any sequence. Without this test a list of the right
    // length would pass as a state.
    if (!PyTuple_Check(state.ptr())) throw py::cast_error();
    return state.cast<std::tuple<T...>>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string("not the state of a drelvik.") + kind);
  }
}

// The one of `names` that `text` is, as a lasting pointer.
template <std::size_t N>
const char* nameAmong(const std::string& text, const std::array<const char*, N>& names,
                      const char* kind) {
  // The result is the array's own pointer and not one into `text`, which ends with the caller's
  // locals while the facts live on. The arrays passed in are static for that reason. A well-formed
  // state with an unknown name is a ValueError, where a wrong shape is a TypeError.
  for (const char* name : names) {
    if (text == name) return name;
  }
  throw py::value_error(std::string("not the state of a drelvik.") + kind);
}

// Declared without a body: each record has its own specialisation below, which reads the fields in
// the order that its stateOf() writes them. A field added on one side only changes the tuple's
// length, and fieldsOf() then refuses every state.
template <typename T>
T restored(const py::handle& state);

template <typename T>
std::optional<T> restoredOr(const py::handle& state) {
  return state.is_none() ? std::nullopt : std::optional<T>(restored<T>(state));
}

template <>
LoaderPart restored(const py::handle& state) {
  const auto [offset, size] = fieldsOf<std::uint64_t, std::uint64_t>(state, "Part");
  return {offset, size};
}

template <>
Header restored(const py::handle& state) {
  static constexpr std::array<const char*, 4> kPlatforms = {"DB2000", "DB2010", "DB2020",
                                                            "unknown"};
  static constexpr std::array<const char*, 3> kColours = {"Brown", "Blue", "Red"};
  const auto [mode, valid, family, platform, cid, colour, blockCount, entryWidth, prologueSize] =
      fieldsOf<std::string, bool, std::uint8_t, std::string, std::uint8_t, std::string,
               std::int32_t, int, std::int32_t>(state, "Header");
  Header header{{},
                std::string_view(nameAmong(mode, std::to_array(kModeNames), "Header")) ==
                        nameOf(ProcessMode::Flash)
                    ? ProcessMode::Flash
                    : ProcessMode::Loader};
  header.facts = {valid,
                  family,
                  nameAmong(platform, kPlatforms, "Header"),
                  cid,
                  nameAmong(colour, kColours, "Header"),
                  blockCount,
                  entryWidth,
                  prologueSize};
  return header;
}

template <>
BlockRecord restored(const py::handle& state) {
  const auto [number, address, statedSize, size, fileOffset, imageOffset, events] =
      fieldsOf<std::int64_t, std::optional<std::int32_t>, std::optional<std::int32_t>,
               std::uint64_t, std::uint64_t, std::optional<std::uint64_t>,
               std::vector<std::string>>(state, "Block");
  BlockRecord block{number, address, statedSize, size, fileOffset, imageOffset, {}};
  for (const std::string& key : events) {
    const auto* row =
        std::find_if(std::begin(kBlockEventNames), std::end(kBlockEventNames),
                     [&key](const BlockEventNames& names) { return key == names.key; });
    // The missing row is tested first, so row->event is read only for a known key. The count is
    // tested before add(), so a state listing more events than there are kinds is refused and not
    // added past that number.
    if (row == std::end(kBlockEventNames) || block.events.list().size() >= kBlockEventKinds)
      throw py::value_error("not the state of a drelvik.Block");
    block.events.add(row->event);
  }
  return block;
}

template <>
ImageFacts restored(const py::handle& state) {
  const auto [origin, length, fillerBytes] =
      fieldsOf<std::optional<std::int32_t>, std::uint64_t, std::uint64_t>(state, "Image");
  return {origin, length, fillerBytes};
}

template <>
DataRun restored(const py::handle& state) {
  const auto [address, imageOffset, length] =
      fieldsOf<std::uint32_t, std::uint64_t, std::uint64_t>(state, "Run");
  return {address, imageOffset, length};
}

template <>
LoaderFacts restored(const py::handle& state) {
  // The parts are taken as plain objects so that None can pass; restoredOr() then turns None into
  // no value and checks anything else as a Part.
  const auto [fileSize, prologue, payload] =
      fieldsOf<std::uint64_t, py::object, py::object>(state, "Loader");
  return {fileSize, restoredOr<LoaderPart>(prologue), restoredOr<LoaderPart>(payload)};
}

template <>
OutputRecord restored(const py::handle& state) {
  // Asking for py::bytes refuses a str, and the bytes are copied as they are, so a name that is
  // not UTF-8 comes back exact.
  const auto [path, bytes] = fieldsOf<py::bytes, std::uint64_t>(state, "Output");
  return {std::string(path), bytes};
}

template <typename T>
std::vector<T> restoredList(const py::handle& states, const char* kind) {
  std::vector<T> items;
  for (const py::handle& state : std::get<0>(fieldsOf<py::tuple>(py::make_tuple(states), kind)))
    items.push_back(restored<T>(state));
  return items;
}

// 256 TiB: larger than any file a file system holds today.
constexpr std::uint64_t kLargestLoaderFile = std::uint64_t{1} << 48U;

[[noreturn]] void refuseReport(const std::string& why) {
  throw py::value_error("not the state of a drelvik.Report: " + why);
}

std::string numbered(const char* what, std::size_t index) {
  return std::string(what) + " " + std::to_string(index + 1);
}

// What every walk and the picture take for granted of a report, as a run
// leaves it: each mode's own parts only, blocks numbered in file order and
// placed inside the image, runs of data inside it in address order at their
// addresses, the filler what they leave, the loader's parts covering the file
// behind the header. A state that breaks any of it is refused.
void checkRestored(const Outcome& outcome) {
  const RunReport& report = outcome.report;
  const bool flash = outcome.mode == ProcessMode::Flash;
  if (!flash && (!report.blocks.empty() || report.image || !report.runs.empty()))
    refuseReport("a loader file's report has blocks, an image or runs");
  if (flash && report.loader) refuseReport("a flash file's report has a loader's parts");
  if (!report.header.valid && (!report.blocks.empty() || report.image || report.loader))
    refuseReport("a report without a valid header has blocks, an image or parts");
  if (!report.keepBlocks && (!report.blocks.empty() || !report.runs.empty()))
    refuseReport("a report that keeps no record per block has blocks or runs");

  const std::uint64_t length = report.image ? report.image->length : 0;
  if (report.image) {
    if (length > kMaxImageSize) refuseReport("the image is longer than an image can be");
    if (!report.image->origin && length != 0) refuseReport("an image without an origin has bytes");
    if (report.image->fillerBytes > length) refuseReport("the image has more filler than bytes");
  }
  for (std::size_t i = 0; i < report.blocks.size(); ++i) {
    const BlockRecord block = report.blocks[i];
    if (block.number != static_cast<std::int64_t>(i) + 1)
      refuseReport(numbered("block", i) + " is numbered " + std::to_string(block.number));
    if (block.imageOffset &&
        (!report.image || *block.imageOffset > length || block.size > length - *block.imageOffset))
      refuseReport(numbered("block", i) + " lies beyond the image");
  }
  if (!report.runs.empty() && (!report.image || !report.image->origin))
    refuseReport("there are runs of data without an image");
  // Address order: the part from address 0 first when the image passes the top.
  const std::uint32_t origin =
      report.image && report.image->origin ? unsignedAddress(*report.image->origin) : 0;
  const std::uint64_t wrap = (std::uint64_t{1} << 32U) - origin;  // the offset of address 0
  const auto positionOf = [&](std::uint64_t offset) {
    if (wrap >= length) return offset;
    return offset >= wrap ? offset - wrap : offset + (length - wrap);
  };
  std::uint64_t dataBytes = 0;
  std::uint64_t lastEnd = 0;
  for (std::size_t i = 0; i < report.runs.size(); ++i) {
    const DataRun& run = report.runs[i];
    if (run.length == 0) refuseReport(numbered("run", i) + " is empty");
    if (run.imageOffset > length || run.length > length - run.imageOffset)
      refuseReport(numbered("run", i) + " lies beyond the image");
    if (run.imageOffset < wrap && run.length > wrap - run.imageOffset)
      refuseReport(numbered("run", i) + " passes the top of the address space");
    if (run.address != static_cast<std::uint32_t>(origin + run.imageOffset))
      refuseReport(numbered("run", i) + " is not at its image offset's address");
    const std::uint64_t position = positionOf(run.imageOffset);
    if (i > 0 && position < lastEnd) refuseReport(numbered("run", i) + " is not in address order");
    lastEnd = position + run.length;
    dataBytes += run.length;
  }
  if (report.image && report.keepBlocks && report.image->fillerBytes != length - dataBytes)
    refuseReport("the image's filler is not what its runs leave");

  if (report.loader) {
    const LoaderFacts& loader = *report.loader;
    // The picture's axis counts the file in round steps of at most 4 GiB.
    if (loader.fileSize > kLargestLoaderFile)
      refuseReport("the loader file is larger than a file can be");
    if (loader.prologue.has_value() != loader.payload.has_value())
      refuseReport("a loader's report has one part without the other");
    if (loader.prologue) {
      const LoaderPart& prologue = *loader.prologue;
      const LoaderPart& payload = *loader.payload;
      if (loader.fileSize < kHeaderSize || prologue.offset != kHeaderSize ||
          prologue.size > loader.fileSize - kHeaderSize ||
          payload.offset != prologue.offset + prologue.size ||
          payload.size != loader.fileSize - payload.offset)
        refuseReport("the loader's parts do not cover the file behind its header");
    }
  }
}

// A state of today's layout (kReportState first), or of earlier versions'.
template <>
std::shared_ptr<Outcome> restored(const py::handle& state) {
  const bool packed = PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) > 0 &&
                      PyLong_Check(PyTuple_GET_ITEM(state.ptr(), 0));
  if (packed && py::reinterpret_borrow<py::tuple>(state)[0].cast<py::int_>().cast<long long>() !=
                    kReportState)
    throw py::value_error("not the state of a drelvik.Report: a layout this version cannot read");
  const py::tuple fields =
      packed ? py::tuple(py::reinterpret_borrow<py::tuple>(state)[py::slice(1, {}, {})])
             : py::reinterpret_borrow<py::object>(state);
  const auto [header, format, byteOrder, input, keepBlocks, blockEvents, blocks, image, runs,
              loader, outputs, log, error, exitStatus] =
      fieldsOf<py::object, std::string, std::optional<std::string>, py::bytes, bool, std::uint64_t,
               py::object, py::object, py::object, py::object, py::object, py::object,
               std::optional<py::bytes>, int>(fields, "Report");
  auto outcome = std::make_shared<Outcome>();
  const Header facts = restored<Header>(header);
  outcome->mode = facts.mode;
  const std::optional<ImageFormat> named = imageFormatNamed(format);
  if (!named) throw py::value_error("not the state of a drelvik.Report");
  outcome->format = *named;
  // An ELF file's report, and only one, names its byte order.
  if (byteOrder.has_value() != (outcome->format == ImageFormat::Elf))
    throw py::value_error("not the state of a drelvik.Report");
  if (byteOrder) {
    const std::optional<ByteOrder> order = byteOrderNamed(*byteOrder);
    if (!order) throw py::value_error("not the state of a drelvik.Report");
    outcome->byteOrder = *order;
  }
  outcome->input = std::string(input);
  RunReport& report = outcome->report;
  report.keepBlocks = keepBlocks;
  report.header = facts.facts;
  report.blockEvents = blockEvents;
  report.image = restoredOr<ImageFacts>(image);
  report.loader = restoredOr<LoaderFacts>(loader);
  report.outputs = restoredList<OutputRecord>(outputs, "Report");
  if (packed) {
    const auto bytesOf = [](const py::object& value) {
      if (!PyBytes_Check(value.ptr())) throw py::type_error("not the state of a drelvik.Report");
      char* data = nullptr;
      Py_ssize_t size = 0;
      PyBytes_AsStringAndSize(value.ptr(), &data, &size);
      return std::string_view(data, static_cast<std::size_t>(size));
    };
    report.blocks = unpackedBlocks(bytesOf(blocks));
    report.runs = unpackedRuns(bytesOf(runs), report.image);
    std::optional<LogLines> lines = LogLines::fromPacked(std::string(bytesOf(log)));
    if (!lines) refuseReport("its log is cut short");
    outcome->log = std::move(*lines);
  } else {
    for (const BlockRecord& block : restoredList<BlockRecord>(blocks, "Report")) {
      if (!BlockRecords::fits(block)) throw py::value_error("not the state of a drelvik.Report");
      report.blocks.push_back(block);
    }
    report.runs = restoredList<DataRun>(runs, "Report");
    for (const py::handle& line : std::get<0>(fieldsOf<py::tuple>(py::make_tuple(log), "Report"))) {
      if (!PyBytes_Check(line.ptr())) throw py::type_error("not the state of a drelvik.Report");
      outcome->log.push_back(std::string(py::reinterpret_borrow<py::bytes>(line)));
    }
  }
  if (error) outcome->error = std::string(*error);
  // Only a run that ended in an error before its header's bytes were judged has an
  // invalid header and an error: a header found not valid ends the run without one.
  report.header.read = report.header.valid || !error;
  outcome->exitStatus = exitStatus;
  checkRestored(*outcome);
  return outcome;
}

// drelvik._restore(kind, state): what __reduce__ hands pickle and copy.
py::object restore(const std::string& kind, const py::handle& state) {
  // The kinds are the names given to fromRunsOnly(), and a name missing here would pickle but not
  // load. A Report is cast from its shared_ptr, so Python takes over that very object; the other
  // kinds are cast from values.
  if (kind == "Report") return py::cast(restored<std::shared_ptr<Outcome>>(state));
  if (kind == "Header") return py::cast(restored<Header>(state));
  if (kind == "Block") return py::cast(restored<BlockRecord>(state));
  if (kind == "Image") return py::cast(restored<ImageFacts>(state));
  if (kind == "Run") return py::cast(restored<DataRun>(state));
  if (kind == "Part") return py::cast(restored<LoaderPart>(state));
  if (kind == "Loader") return py::cast(restored<LoaderFacts>(state));
  if (kind == "Output") return py::cast(restored<OutputRecord>(state));
  throw py::value_error("drelvik has no kind " + kind);
}

}  // namespace drelvik::python
