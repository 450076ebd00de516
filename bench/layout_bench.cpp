// Micro-benchmark of the block layout alone (no output write), on files kept
// in memory-backed storage so that only the engine's own work is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "core/layout/flash_image.hpp"
#include "core/layout/raw_image.hpp"

namespace {

// layOutBlocks takes a log, and this one drops each line, so the timed loop spends nothing on
// storing or printing text.
class NullLog : public drelvik::LogSink {
 public:
  void clear() override {}
  void appendLine(std::string_view) override {}
  void catchUp() override {}
};

// Lowest byte first: 0x1000 is appended as 00 10 00 00.
void putLe32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Falls back to the system's temporary folder where /dev/shm does not exist; that one may lie on a
// disk, which then shows in the times.
std::filesystem::path scratchFolder() {
  const std::filesystem::path shm = "/dev/shm";
  return std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
}

// Only the block stream: the benchmark starts reading at offset 0.
std::string writeBlockStream(std::uint32_t blockCount, std::uint32_t blockSize) {
  const std::filesystem::path path =
      scratchFolder() /
      ("drelvik-layout-" + std::to_string(blockCount) + "x" + std::to_string(blockSize));
  std::vector<std::uint8_t> bytes;
  // The 8 counts the address and size words ahead of each block's data.
  bytes.reserve(std::size_t{blockCount} * (8 + blockSize));
  std::uint32_t address = 0x1000;
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    putLe32(bytes, address);
    putLe32(bytes, blockSize);
    bytes.resize(bytes.size() + blockSize, static_cast<std::uint8_t>(i));
    // Every eighth block is followed by a 16-byte hole in the addresses, with nothing in the
    // stream for it. With 16-byte blocks, block 7 lies at 0x1070 and ends at 0x1080, so block 8
    // starts at 0x1090.
    address += blockSize + (i % 8 == 7 ? 16 : 0);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  std::fclose(file);
  return path.string();
}

void layOut(benchmark::State& state) {
  const auto blockSize = static_cast<std::uint32_t>(state.range(0));
  // Rounds down to whole blocks: 64 MiB of 16-byte blocks gives 67108864 / 24 = 2796202 blocks.
  const auto blockCount = static_cast<std::uint32_t>(state.range(1) / (8 + blockSize));
  const std::string path = writeBlockStream(blockCount, blockSize);
  const std::string outputPath = path + ".raw";
  NullLog log;
  for (auto _ : state) {
    // The files are opened anew in each iteration, since the layout reads the stream from its
    // start to its end.
    drelvik::InputFile file = drelvik::InputFile::open(path);
    drelvik::BufferedInput input(file);
    drelvik::OutputFile output(outputPath);
    drelvik::RawImage image(output);
    drelvik::layOutBlocks(input, static_cast<std::int32_t>(blockCount), image, log);
    output.commit();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
  state.counters["blocks"] = blockCount;
  std::filesystem::remove(path);
  std::filesystem::remove(outputPath);
}

// Block data size, then bytes of block stream.
BENCHMARK(layOut)->Args({16, 64 << 20})->Args({0x10000, 256 << 20})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
