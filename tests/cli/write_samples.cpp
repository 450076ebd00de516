// Writes a table of BABE files (sample files, a folder per run) into a folder and prints
// one run per line (name|flags|input|output), for the scripts that hold drelvik-cli
// against the Windows build, the page and the installed package.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/sample_files.hpp"

namespace {

using drelvik::testing::Bytes;
using drelvik::testing::sampleFile;

// One run: the folder it gets (by default also the sample file's name), how drelvik-cli
// is called, and the sample file written there as `input`.
struct Run {
  std::string name;
  std::string flags;  // "" or "--loader"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const Run& run : runs()) {
    const Bytes& bytes = sampleFile(run.sample.empty() ? run.name : run.sample).bytes;
    std::filesystem::create_directories(folder / run.name);
    std::ofstream out(folder / run.name / run.input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "cannot write " << run.name << '\n';
      return 1;
    }
    std::cout << run.name << '|' << run.flags << '|' << run.input << '|' << run.output << '\n';
  }
  return 0;
}
