// What both windows' suites run to hold a window's outputs against drelvik-cli's: the
// choices made in the window with drelvik-cli's flags for the same, and the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/run_types.hpp"
#include "tests/support/damaged_files.hpp"

namespace drelvik::testing {

struct WindowFormatCase {
  const char* name;
  ImageFormat format;  // chosen after ELF and its machine were
  const char* machine;
  std::vector<std::string> cliFlags;  // drelvik-cli's for the same choices in Flash mode
};

inline std::vector<WindowFormatCase> windowFormatCases() {
  return {
      {"raw", ImageFormat::Raw, "", {"--format", "raw"}},
      {"elf", ImageFormat::Elf, "", {"--format", "elf"}},
      {"elf arm", ImageFormat::Elf, "arm", {"--format", "elf", "--machine", "arm"}},
      {"elf 40", ImageFormat::Elf, "40", {"--format", "elf", "--machine", "40"}},
      {"elf 0xF3", ImageFormat::Elf, "0xF3", {"--format", "elf", "--machine", "0xF3"}},
      {"elf 65535", ImageFormat::Elf, "65535", {"--format", "elf", "--machine", "65535"}},
      {"ihex", ImageFormat::IntelHex, "", {"--format", "ihex"}},
      // Machine's text stays in the field while another format is chosen, handed to nobody.
      {"srec, a machine left behind", ImageFormat::SRecord, "xtensa", {"--format", "srec"}},
  };
}

// `count` generated files, well-formed and damaged, flash and loader, and one with a hole.
inline std::vector<GeneratedFile> windowRunFiles(std::size_t count) {
  std::vector<GeneratedFile> files = generatedFiles(27, count);
  files.push_back({"two-blocks-and-a-hole",
                   flashFile({{0x1000, pattern(300, 3), {}}, {0x1400, pattern(20, 5), {}}}),
                   false});
  return files;
}

}  // namespace drelvik::testing
