// Reports and their parts as tuples of their fields, and back.
#include "python/report_state.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

namespace drelvik::python {

// Reports and their parts travel by value (pickle, copy, process pools) as
// tuples of their fields, texts as the system's bytes so that no name is lost;
// drelvik._restore makes them again, and nothing else makes them: a report
// comes from a run.
py::tuple stateOf(const LoaderPart& part);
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

py::tuple stateOf(const Outcome& outcome) {
  const RunReport& report = outcome.report;
  py::list log;
  for (const std::string& line : outcome.log) log.append(py::bytes(line));
  return py::make_tuple(
      stateOf(Header{report.header, outcome.mode}), nameOf(outcome.format),
      outcome.byteOrder ? py::object(py::str(nameOf(*outcome.byteOrder))) : py::none(),
      py::bytes(outcome.input), report.keepBlocks, report.blockEvents, statesOf(report.blocks),
      stateOr(report.image), statesOf(report.runs), stateOr(report.loader),
      statesOf(report.outputs), py::tuple(log),
      outcome.error ? py::object(py::bytes(*outcome.error)) : py::none(), outcome.exitStatus);
}

// The fields of a state, or TypeError when it is not one of `kind`.
template <typename... T>
std::tuple<T...> fieldsOf(const py::handle& state, const char* kind) {
  try {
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
  for (const char* name : names) {
    if (text == name) return name;
  }
  throw py::value_error(std::string("not the state of a drelvik.") + kind);
}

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
  const auto [fileSize, prologue, payload] =
      fieldsOf<std::uint64_t, py::object, py::object>(state, "Loader");
  return {fileSize, restoredOr<LoaderPart>(prologue), restoredOr<LoaderPart>(payload)};
}

template <>
OutputRecord restored(const py::handle& state) {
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

template <>
std::shared_ptr<Outcome> restored(const py::handle& state) {
  const auto [header, format, byteOrder, input, keepBlocks, blockEvents, blocks, image, runs,
              loader, outputs, log, error, exitStatus] =
      fieldsOf<py::object, std::string, std::optional<std::string>, py::bytes, bool, std::uint64_t,
               py::object, py::object, py::object, py::object, py::object, py::tuple,
               std::optional<py::bytes>, int>(state, "Report");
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
  for (const BlockRecord& block : restoredList<BlockRecord>(blocks, "Report")) {
    if (!BlockRecords::fits(block)) throw py::value_error("not the state of a drelvik.Report");
    report.blocks.push_back(block);
  }
  report.image = restoredOr<ImageFacts>(image);
  report.runs = restoredList<DataRun>(runs, "Report");
  report.loader = restoredOr<LoaderFacts>(loader);
  report.outputs = restoredList<OutputRecord>(outputs, "Report");
  for (const py::handle& line : log) {
    if (!PyBytes_Check(line.ptr())) throw py::type_error("not the state of a drelvik.Report");
    outcome->log.emplace_back(py::reinterpret_borrow<py::bytes>(line));
  }
  if (error) outcome->error = std::string(*error);
  // Only a run that ended in an error before its header's bytes were judged has an
  // invalid header and an error: a header found not valid ends the run without one.
  report.header.read = report.header.valid || !error;
  outcome->exitStatus = exitStatus;
  return outcome;
}

// drelvik._restore(kind, state): what __reduce__ hands pickle and copy.
py::object restore(const std::string& kind, const py::handle& state) {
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
