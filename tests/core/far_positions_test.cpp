// The browser build's file layer at positions from 2^31 on, on files far larger
// than memory (far_files.js): a chosen file of 8 GiB read as the page reads it
// (WORKERFS, in windows), and outputs that keep only the bytes written to them.
#include <emscripten/emscripten.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;

// clang-format off
EM_JS(void, placeChosenFile, (const char* folder, const char* name, double size), {
  Module.farFiles.placeChosenFile(UTF8ToString(folder), UTF8ToString(name), size);
});
EM_JS(void, keepWritesByPosition, (const char* folder), {
  Module.farFiles.keepWritesByPosition(UTF8ToString(folder));
});
EM_JS(double, farFileSize, (const char* path), {
  return Module.farFiles.size(UTF8ToString(path));
});
EM_JS(double, writtenCount, (const char* path), {
  return Module.farFiles.writtenCount(UTF8ToString(path));
});
// Copies the bytes written at `position` .. + `count` to `out` (0 where none
// was written); returns how many of them were written.
EM_JS(int, writtenIn, (const char* path, double position, int count, unsigned char* out), {
  var written = Module.farFiles.writtenIn(UTF8ToString(path), position, count);
  HEAPU8.set(written.bytes, out);
  return written.found;
});
// clang-format on

constexpr std::uint64_t k2G = std::uint64_t{1} << 31U;
constexpr std::uint64_t k4G = std::uint64_t{1} << 32U;
constexpr std::uint64_t kChosenSize = 2 * k4G + 123;

// The bytes of a far file (far_files.js's byteAt).
Bytes farBytes(std::uint64_t position, std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = position + i;
    const auto low = static_cast<std::uint32_t>(at);
    bytes[i] = static_cast<std::uint8_t>(low + 3 * (low >> 8U) + 5 * (low >> 16U) +
                                         7 * (low >> 24U) + 11 * (at >> 32U));
  }
  return bytes;
}

class FarPositions : public ::testing::Test {
 protected:
  FarPositions() {
    placeChosenFile(dir.path().c_str(), "chosen.mbn", static_cast<double>(kChosenSize));
    keepWritesByPosition(dir.path().c_str());
  }

  std::string chosen() const { return dir.file("chosen.mbn"); }

  testing::TempDir dir;
};

// Around 2^31 and 2^32, at the end and beyond it (where the low 32 bits would
// fall inside the file, and where the browser's file system places nothing), by
// the input itself and through the buffered reader, which reads in its own sizes.
TEST_F(FarPositions, ReadsDeliverTheBytesAtTheirPositionsAndNothingBeyondTheEnd) {
  struct Case {
    std::uint64_t position;
    std::size_t arrive;
  };
  const Case cases[] = {{k2G - 1, 64},
                        {k2G, 64},
                        {k4G - 1, 64},
                        {k4G, 64},
                        {k4G + 5, 64},
                        {kChosenSize - 23, 23},
                        {kChosenSize, 0},
                        {kChosenSize + k4G, 0},
                        {std::uint64_t{1} << 53U, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const Bytes expected = farBytes(c.position, c.arrive);
    InputFile file = InputFile::open(chosen());
    EXPECT_EQ(file.size(), kChosenSize);
    file.seekBy(static_cast<std::int64_t>(c.position));
    Bytes got(64);
    got.resize(file.read(got.data(), got.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file.position(), c.position + c.arrive);

    InputFile again = InputFile::open(chosen());
    BufferedInput buffered(again);
    buffered.skip(c.position);
    got.assign(64, 0);
    got.resize(buffered.read(got.data(), got.size()));
    EXPECT_EQ(got, expected);
  }
}

// The chosen file is read ahead in windows of 32 MiB, each from the position of the
// read that needed it: a read that ends at the window's last byte is served from it, one
// that ends 1 or 2 bytes beyond reads the next window, every byte from its own position.
// Here the window runs across 2^32.
TEST_F(FarPositions, ReadsAtTheEdgeOfTheReadAheadWindowDeliverEveryByte) {
  constexpr std::uint64_t kWindow = std::uint64_t{32} << 20U;
  constexpr std::uint64_t kStart = k4G - kWindow / 2;
  for (const std::int64_t beyond : {-1, 0, 1, 2}) {
    SCOPED_TRACE(beyond);
    InputFile file = InputFile::open(chosen());
    file.seekBy(static_cast<std::int64_t>(kStart));
    Bytes got(64);
    ASSERT_EQ(file.read(got.data(), got.size()), got.size());
    EXPECT_EQ(got, farBytes(kStart, got.size()));
    const std::uint64_t end = kStart + kWindow + static_cast<std::uint64_t>(beyond);
    const std::uint64_t at = end - got.size();
    file.seekBy(static_cast<std::int64_t>(at - file.position()));
    got.assign(64, 0);
    ASSERT_EQ(file.read(got.data(), got.size()), got.size());
    EXPECT_EQ(got, farBytes(at, got.size()));
  }
}

// Gathered small writes, filler in pieces and bytes lent from the chosen file's reader,
// each around 2^31, 2^32 or 2^33, land exactly there and nowhere else.
TEST_F(FarPositions, WritesLandAtTheirPositions) {
  struct Written {
    std::uint64_t position;
    Bytes bytes;
  };
  const std::size_t copied = 40000;
  const std::vector<Written> writes = {{k2G - 50, testing::pattern(100, 1)},
                                       {k4G + 5, testing::pattern(100, 2)},
                                       {2 * k4G - 10, Bytes(OutputFile::kPieceSize + 20, 0xFF)},
                                       {3 * k4G, farBytes(k4G - 30, copied)}};
  const std::string image = dir.file("image.raw");
  {
    OutputFile output(image);
    output.writeAt(writes[0].position, writes[0].bytes);
    output.writeAt(writes[1].position, writes[1].bytes);
    output.fill(writes[2].position, writes[2].bytes.size(), 0xFF);
    InputFile input = InputFile::open(chosen());
    input.seekBy(static_cast<std::int64_t>(k4G - 30));
    BufferedInput from(input);
    EXPECT_EQ(from.copyTo(output, writes[3].position, copied), copied);
    output.commit();
  }
  EXPECT_EQ(farFileSize(image.c_str()), static_cast<double>(3 * k4G + copied));
  double total = 0;
  for (const Written& write : writes) {
    SCOPED_TRACE(write.position);
    // One byte on either side as well: nothing written there.
    Bytes found(write.bytes.size() + 2);
    EXPECT_EQ(writtenIn(image.c_str(), static_cast<double>(write.position - 1),
                        static_cast<int>(found.size()), found.data()),
              static_cast<int>(write.bytes.size()));
    EXPECT_EQ(Bytes(found.begin() + 1, found.end() - 1), write.bytes);
    total += static_cast<double>(write.bytes.size());
  }
  EXPECT_EQ(writtenCount(image.c_str()), total);
}

}  // namespace
}  // namespace drelvik
