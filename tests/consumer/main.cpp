// Writes a flash file with two blocks and a hole between them as FOLDER/fw.mbn, lays it
// out into FOLDER/fw.raw with the installed engine's runProcess, and prints the engine's
// version, then the run's log line by line. Exits 1 unless the image holds the blocks at
// their addresses and 0xFF in the hole.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/version.hpp"
#include "core/run/process.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

class PrintedLog : public drelvik::LogSink {
 public:
  void clear() override {}
  void appendLine(std::string_view line) override { std::cout << line << '\n'; }
  void catchUp() override {}
};

void appendLe32(Bytes& bytes, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes blockData(std::size_t size, std::uint8_t first) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return data;
}

// A DB2020 flash file: the 896-byte header, a 20-byte table entry per block (unread),
// then each block as its address, its size and its bytes.
Bytes flashFile(const Bytes& low, const Bytes& high) {
  Bytes file(896 + 2 * 20, 0);
  file[0] = 0xBA;
  file[1] = 0xBE;
  file[11] = 0x10;
  file[12] = 0x21;
  file[744] = 2;  // the block count
  for (const auto& [address, data] : {std::pair{0x1000U, &low}, std::pair{0x1020U, &high}}) {
    appendLe32(file, address);
    appendLe32(file, static_cast<std::uint32_t>(data->size()));
    file.insert(file.end(), data->begin(), data->end());
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: drelvik-consumer FOLDER\n";
    return 2;
  }
  const std::string input = std::string(argv[1]) + "/fw.mbn";
  const std::string output = std::string(argv[1]) + "/fw.raw";
  const Bytes low = blockData(16, 0x10);
  const Bytes high = blockData(8, 0x80);
  const Bytes file = flashFile(low, high);
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  std::cout << "Drelvik " << drelvik::kVersion << '\n';
  PrintedLog log;
  const drelvik::RunOutcome outcome =
      drelvik::runProcess({input, output, drelvik::ProcessMode::Flash}, log);

  std::ifstream written(output, std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  Bytes expected = low;
  expected.resize(0x20, 0xFF);
  expected.insert(expected.end(), high.begin(), high.end());
  if (outcome != drelvik::RunOutcome::OutputsWritten || image != expected) {
    std::cerr << "drelvik-consumer: the image is not the two blocks with 0xFF between them\n";
    return 1;
  }
  return 0;
}
