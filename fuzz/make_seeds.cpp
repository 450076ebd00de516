// Writes the fuzzer's seed corpus, the sample files marked as seeds: well-formed flash
// and loader files of both header families, and damaged ones. With --check it compares
// a folder against them instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/sample_files.hpp"

namespace {

using drelvik::testing::Bytes;
using drelvik::testing::SampleFile;

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!checking && argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER | --check FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[argc - 1]);
  int differing = 0;
  for (const SampleFile& seed : drelvik::testing::sampleFiles()) {
    if (!seed.seed) continue;
    const Bytes& bytes = seed.bytes;
    const std::filesystem::path path = folder / seed.name;
    if (checking) {
      if (!std::filesystem::is_regular_file(path) || readFile(path) != bytes) {
        std::fprintf(stderr, "%s differs from what the generator makes\n", path.string().c_str());
        ++differing;
      }
      continue;
    }
    std::filesystem::create_directories(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
  }
  return differing == 0 ? 0 : 1;
}
