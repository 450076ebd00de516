// The types that name a run: what it is asked to do and how it ended. They sit
// below the header, layout and loader units, so none of those includes the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelvik {

enum class ProcessMode { Flash, Loader };

// The three inputs of a run, as typed or chosen (paths are not normalised).
struct ProcessRequest {
  std::string inputPath;
  std::string outputPath;
  ProcessMode mode = ProcessMode::Flash;
};

enum class RunOutcome {
  OutputsWritten,  // every output file of the mode was written
  NoOutput,        // the run ended early with a log line (invalid header, bad sizes)
};

// What a flash run writes: the raw image, or its data at their addresses.
enum class ImageFormat { Raw, Elf, IntelHex, SRecord };

struct ImageFormatName {
  ImageFormat format;
  const char* name;    // as options and reports name it
  const char* label;   // as lists shown to a person name it
  const char* ending;  // an output file's usual ending
};

// One row per format, in the order of ImageFormat.
inline constexpr ImageFormatName kImageFormatNames[] = {
    {ImageFormat::Raw, "raw", "Raw", ".raw"},
    {ImageFormat::Elf, "elf", "ELF", ".elf"},
    {ImageFormat::IntelHex, "ihex", "Intel HEX", ".hex"},
    {ImageFormat::SRecord, "srec", "S-record", ".srec"},
};

constexpr const ImageFormatName& rowOf(ImageFormat format) {
  return kImageFormatNames[static_cast<std::size_t>(format)];
}

constexpr const char* nameOf(ImageFormat format) { return rowOf(format).name; }

// "raw, elf, ihex, srec", for the texts that list them.
inline std::string imageFormatList() {
  std::string list;
  for (const ImageFormatName& row : kImageFormatNames)
    list += (list.empty() ? "" : ", ") + std::string(row.name);
  return list;
}

constexpr std::optional<ImageFormat> imageFormatNamed(std::string_view name) {
  for (const ImageFormatName& row : kImageFormatNames) {
    if (name == row.name) return row.format;
  }
  return std::nullopt;
}

// The byte order of an ELF file's header and tables, as its machine reads them;
// the image's own bytes are the same in both.
enum class ByteOrder { Little, Big };

constexpr const char* nameOf(ByteOrder order) { return order == ByteOrder::Big ? "big" : "little"; }

constexpr std::optional<ByteOrder> byteOrderNamed(std::string_view name) {
  if (name == "little") return ByteOrder::Little;
  if (name == "big") return ByteOrder::Big;
  return std::nullopt;
}

}  // namespace drelvik
