// Runs the fuzz target on every file named (or found in a folder named) on the
// command line, so the corpus replays as ordinary tests without libFuzzer: each
// file once as it is and once more for each other output format its choice byte
// can name, so every entry holds every writer to the model.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_choices.hpp"
#include "fuzz/output_checks.hpp"
#include "tests/support/sanitizers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using drelvik::fuzz::formatChoice;
using drelvik::fuzz::kFormatByte;
using drelvik::fuzz::kFormatChoices;
using drelvik::testing::kAddressSanitizer;

void replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  if (bytes.size() <= drelvik::fuzz::kVariantByte) return;
  // Stepping the choice byte steps the format, through every one of the engine's table.
  const std::uint8_t own = bytes[kFormatByte];
  std::set<drelvik::ImageFormat> written{drelvik::fuzz::chooseFlash(bytes).format};
  for (unsigned step = 1; step < kFormatChoices; ++step) {
    bytes[kFormatByte] = static_cast<std::uint8_t>(own + step);
    std::printf("  written in format %u\n", formatChoice(bytes.data(), bytes.size()));
    std::fflush(stdout);
    written.insert(drelvik::fuzz::chooseFlash(bytes).format);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  bytes[kFormatByte] = own;
  if (written.size() != std::size(drelvik::kImageFormatNames)) {
    std::fprintf(stderr, "%s: written in %zu of the %zu formats\n", path.string().c_str(),
                 written.size(), std::size(drelvik::kImageFormatNames));
    std::exit(1);
  }
}

// --read-back: whether every format of the engine's table has its output read back. A
// format the table gains is fuzzed at once, its output unread until its check is there.
int everyFormatReadBack() {
  int unread = 0;
  for (const drelvik::ImageFormatName& row : drelvik::kImageFormatNames) {
    if (drelvik::fuzz::outputCheckOf(row.format) != nullptr) continue;
    std::fprintf(stderr, "format %s: its output is not read back (fuzz/output_checks.cpp)\n",
                 row.name);
    ++unread;
  }
  return unread == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--read-back") return everyFormatReadBack();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s --read-back | FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  // A guard: a run never holds its image in memory (it is laid out in the output
  // file), so a run that ever took memory by a size the file states would meet
  // "Out of memory." under this limit and fail its checks, instead of passing on
  // a machine that lends it the memory. ASan's shadow memory cannot live under an
  // address-space limit, so the sanitizer builds replay without it.
  if (!kAddressSanitizer) {
    const rlimit limit{rlim_t{1} << 30U, rlim_t{1} << 30U};
    setrlimit(RLIMIT_AS, &limit);
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) replay(entry.path());
    } else if (std::filesystem::is_regular_file(path)) {
      replay(path);
    } else {
      std::fprintf(stderr, "no such corpus file: %s\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
