// Writes a table of BABE files (sample files and the picture's files, a folder per run) into a
// folder and prints one run per line (name|flags|input|output), for the scripts that hold
// drelvik-cli against the Windows build, the page and the installed package. With --generated COUNT
// (and --seed S) COUNT generated runs follow the table: well-formed and damaged flash
// files, each in one of the output formats, loader files and files that are no BABE
// file. A row's flags are "", "--loader" or "--format F" (F: elf, ihex, srec): the
// arguments before `-- INPUT OUTPUT`, one blank between two of them.
//
//   drelvik_cli_samples FOLDER [--generated COUNT [--seed S]]
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/damaged_files.hpp"
#include "tests/support/picture_files.hpp"
#include "tests/support/sample_files.hpp"

namespace {

using drelvik::testing::Bytes;
using drelvik::testing::GeneratedFile;
using drelvik::testing::sampleFile;

// One run: the folder it gets (by default also the sample file's name), how drelvik-cli
// is called, and the sample file written there as `input`.
struct Run {
  std::string name;
  std::string flags;  // "", "--loader" or "--format elf|ihex|srec"
  std::string input;
  std::string output;
  std::string sample = "";  // when it differs from `name`
};

const std::vector<Run>& runs() {
  static const std::vector<Run> table = {
      {"flash-db2020-gap", "", "fw.mbn", "fw.mbn.raw"},
      {"flash-db2010-gap", "", "fw.mbn", "fw.mbn.raw"},
      {"flash-unknown-platform", "", "fw.mbn", "fw.raw"},
      {"flash-invalid-block", "", "fw.mbn", "fw.raw"},
      {"flash-truncated", "", "fw.mbn", "fw.raw"},
      {"flash-out-of-range", "", "fw.mbn", "fw.raw"},
      {"flash-overlap", "", "fw.mbn", "fw.raw"},
      {"flash-large", "", "big.mbn", "big.raw"},
      {"flash-output-is-input", "", "fw.mbn", "fw.mbn"},
      {"invalid-header-flash", "", "bad.mbn", "bad.raw", "header-only-magic-swapped"},
      {"invalid-header-loader", "--loader", "bad.mbn", "bad.raw", "header-only-magic-swapped"},
      {"short-file", "", "short.mbn", "short.raw"},
      {"loader", "--loader", "ldr.mbn", "ldr.mbn.raw"},
      {"loader-empty-prologue", "--loader", "ldr.mbn", "loader"},
      {"loader-invalid-prologue", "--loader", "ldr.mbn", "out.bin"},
      {"loader-prologue-too-large", "--loader", "ldr.mbn", "out.bin"},
      {"flash-file-split-as-loader", "--loader", "fw.mbn", "out.bin"},
      {"unicode-names-flash", "", "gr\u00fc\u00dfe \u03a9mega.mbn",
       "gr\u00fc\u00dfe \u03a9mega.raw", "flash-two-blocks-at-0x10"},
      {"unicode-names-loader", "--loader", "\u706b\U0001F525.mbn", "\u00fcbung.bin",
       "loader-three-byte-prologue"},
  };
  return table;
}

// The run of a generated file: a flash file in a drawn format, a loader file split,
// under names a user would give them.
Run generatedRun(const GeneratedFile& file, std::mt19937& random) {
  const auto pick = [&random](std::initializer_list<std::string> names) {
    return names.begin()[random() % names.size()];
  };
  if (file.loader) {
    const std::string input = pick({"ldr.mbn", "loader.bin"});
    return {file.name, "--loader", input, pick({"out.bin", "out.bin", "ldr.raw", input + ".raw"})};
  }
  const std::string base = pick({"fw", "fw", "flash", "fw_v2"});
  const std::string input = base + pick({".mbn", ".mbn", ".bin"});
  switch (random() % 4) {
    case 0:
      return {file.name, "--format elf", input, base + ".elf"};
    case 1:
      return {file.name, "--format ihex", input, base + ".hex"};
    case 2:
      return {file.name, "--format srec", input, base + ".srec"};
    default:
      return {file.name, "", input, pick({base + ".raw", input + ".raw"})};
  }
}

bool writeRun(const std::filesystem::path& folder, const Run& run, const Bytes& bytes) {
  std::filesystem::create_directories(folder / run.name);
  std::ofstream out(folder / run.name / run.input, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "cannot write " << run.name << '\n';
    return false;
  }
  std::cout << run.name << '|' << run.flags << '|' << run.input << '|' << run.output << '\n';
  return true;
}

// A count or seed given in decimal, or nothing when it is not one.
std::optional<std::uint32_t> numberOf(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(text)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::uint32_t> generated;
  std::optional<std::uint32_t> seed;
  bool usable = !args.empty() && !args[0].starts_with("--");
  for (std::size_t i = 1; usable && i < args.size(); i += 2) {
    const std::optional<std::uint32_t> value =
        i + 1 < args.size() ? numberOf(args[i + 1]) : std::nullopt;
    if (args[i] == "--generated" && value && !generated) {
      generated = value;
    } else if (args[i] == "--seed" && value && !seed) {
      seed = value;
    } else {
      usable = false;
    }
  }
  if (!usable || (seed && !generated)) {
    std::cerr << "usage: " << argv[0] << " FOLDER [--generated COUNT [--seed S]]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const Run& run : runs()) {
    if (!writeRun(folder, run, sampleFile(run.sample.empty() ? run.name : run.sample).bytes))
      return 1;
  }
  // The files the picture is shown with; the sparse one's 1.5 GiB image as ELF, which
  // leaves its holes out.
  const std::string pictureFlags[] = {"", "--format elf", "--format ihex"};
  std::size_t next = 0;
  for (const drelvik::testing::PictureFile& file : drelvik::testing::pictureFiles()) {
    const std::string base = file.name.substr(0, file.name.find('.'));
    const std::string flags = pictureFlags[next++];
    const std::string ending = flags.empty() ? ".raw" : flags.ends_with("elf") ? ".elf" : ".hex";
    if (!writeRun(folder, {"picture-" + base, flags, file.name, base + ending}, file.bytes))
      return 1;
  }
  if (!generated) return 0;
  const std::uint32_t from = seed.value_or(1);
  std::mt19937 names(from ^ 0x9E3779B9U);  // a stream of its own, not the files'

  for (const GeneratedFile& file : drelvik::testing::generatedFiles(from, *generated)) {
    if (!writeRun(folder, generatedRun(file, names), file.bytes)) return 1;
  }
  return 0;
}
