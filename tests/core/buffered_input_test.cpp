// The block-stream reader delivers exactly what one read of the whole file
// does, wherever the edges of its pieces fall, from a file and from a FIFO
// whose writer hands the bytes over in small uneven pieces (an input that
// reads forward only).
#include "core/files/buffered_input.hpp"

#include <gtest/gtest.h>

// FIFOs where the system has them: not on Windows, nor in the browser's build (one thread).
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define DRELVIK_TEST_FIFOS 1
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/files/file_io.hpp"
#include "core/format/babe_header.hpp"
#include "core/layout/flash_image.hpp"
#include "core/layout/raw_image.hpp"
#include "core/run/process.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Block;
using testing::Bytes;
using testing::MemoryLog;
using testing::TempDir;

// Small capacities reach the buffer's edges with small files: 7 to 9 split
// every header, 36 and up take most headers whole from the buffer, so that
// headers and data straddle its end. Each is read from the file and from a
// FIFO.
class BufferedInputEdges : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
 protected:
  static void SetUpTestSuite() {
#ifdef DRELVIK_TEST_FIFOS
    // A writer whose reader stopped early meets EPIPE, not the signal.
    ::signal(SIGPIPE, SIG_IGN);
#endif
  }
  void TearDown() override {
    for (std::thread& writer : writers_) writer.join();
  }
  std::size_t capacity() const { return std::get<0>(GetParam()); }
  bool fromFifo() const { return std::get<1>(GetParam()); }

  // Request sizes just below, at and above the direct-read threshold and the capacity.
  std::vector<std::size_t> edgeSizes() const {
    const std::size_t c = capacity();
    std::vector<std::size_t> sizes = {1,     8,     c / 4 - 1, c / 4, c / 4 + 1, c - 9, c - 8,
                                      c - 7, c - 1, c,         c + 1, 2 * c + 3, 0};
    sizes.erase(std::remove_if(sizes.begin(), sizes.end(), [](std::size_t s) { return s > 65536; }),
                sizes.end());
    return sizes;
  }

  // Writes `bytes` as the file that open() opens; returns them.
  Bytes writeInput(const Bytes& bytes) {
    testing::writeBytes(dir_.file("in.bin"), bytes);
    input_ = bytes;
    return bytes;
  }
  // The file, or a FIFO fed with its bytes in pieces of 1 to 97 bytes.
  InputFile open() { return fromFifo() ? openFifo() : InputFile::open(dir_.file("in.bin")); }
  // The file, read at positions, whatever the parameter.
  InputFile openFile() { return InputFile::open(dir_.file("in.bin")); }

  TempDir dir_;

 private:
  InputFile openFifo() {
#ifndef DRELVIK_TEST_FIFOS
    return openFile();
#else
    const std::string fifo = dir_.file("in-" + std::to_string(writers_.size()) + ".fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writers_.emplace_back([fifo, bytes = input_] {
      const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (std::size_t at = 0, piece = 1; out >= 0 && at < bytes.size(); piece = piece % 97 + 13) {
        const std::size_t step = std::min(piece, bytes.size() - at);
        if (::write(out, bytes.data() + at, step) != static_cast<ssize_t>(step)) break;
        at += step;
      }
      if (out >= 0) ::close(out);
    });
    InputFile file = InputFile::open(fifo);
    EXPECT_FALSE(file.seekable());
    return file;
#endif
  }

  Bytes input_;
  std::vector<std::thread> writers_;
};

TEST_P(BufferedInputEdges, ReadsAndSkipsDeliverTheFileInOrder) {
  const std::vector<std::size_t> sizes = edgeSizes();
  for (std::size_t shift = 0; shift < 10; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const Bytes bytes = writeInput(testing::pattern(4 * capacity() + 61 + shift));
    InputFile file = open();
    file.seekBy(static_cast<std::int64_t>(shift));
    BufferedInput input(file, capacity());
    std::size_t position = shift;
    for (std::size_t step = 0; position < bytes.size() + 2; ++step) {
      const std::size_t ask = sizes[(step + shift) % sizes.size()];
      SCOPED_TRACE("step " + std::to_string(step) + " asks " + std::to_string(ask));
      // A skip meets bytes not yet read: no look-ahead before it.
      if (step % 5 == 4) {
        input.skip(ask);
        position += ask;
        continue;
      }
      const std::size_t left = bytes.size() - std::min(position, bytes.size());
      ASSERT_EQ(input.remainingUpTo(ask), std::min(ask, left));
      const std::size_t expected = std::min(ask, left);
      Bytes got(ask, 0xEE);
      ASSERT_EQ(input.read(got.data(), ask), expected);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                             bytes.begin() + static_cast<std::ptrdiff_t>(position)));
      position += ask;
      if (expected < ask) break;
    }
  }
}

struct Layout {
  Bytes image;
  std::vector<std::string> lines;
};

Layout layOut(InputFile file, std::int32_t blockCount, std::size_t capacity,
              const std::string& outputPath) {
  file.seekBy(static_cast<std::int64_t>(kHeaderSize) + blockCount);
  BufferedInput input(file, capacity);
  OutputFile output(outputPath);
  RawImage image(output);
  MemoryLog log;
  layOutBlocks(input, blockCount, image, log);
  output.commit();
  return {testing::readBytes(outputPath), log.lines};
}

TEST_P(BufferedInputEdges, LaysOutTheSameImageAndLogAsOnePiece) {
  const std::vector<std::size_t> sizes = edgeSizes();
  struct Stream {
    const char* name;
    std::vector<Block> blocks;
    std::int32_t blockCount;
  };
  std::vector<Stream> streams;
  for (std::size_t shift = 0; shift < 10; ++shift) {
    // A leading block of `shift` bytes moves every later header to another
    // offset against the buffer's end.
    std::vector<Block> blocks{{0x1000, testing::pattern(shift, 9), {}}};
    std::int32_t address = 0x1000 + static_cast<std::int32_t>(shift) + 3;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      blocks.push_back({address, testing::pattern(sizes[i], static_cast<std::uint8_t>(i)), {}});
      address += static_cast<std::int32_t>(sizes[i] + i % 3);
    }
    const auto count = static_cast<std::int32_t>(blocks.size());
    streams.push_back({"rising", blocks, count});

    std::vector<Block> damaged = blocks;
    damaged[2].address = 0x0800;    // before the origin: out of range
    damaged[4].address = 0x1000;    // over the first blocks: overlap
    damaged[5].statedSize = 70000;  // invalid: compensated from what is left
    streams.push_back({"damaged", damaged, count});

    std::vector<Block> invalidLast = blocks;
    invalidLast.back().statedSize = -5;  // takes the rest of the file
    streams.push_back({"invalid last", invalidLast, count});

    std::vector<Block> truncated = blocks;
    truncated.back().statedSize = static_cast<std::int32_t>(truncated.back().data.size() + 7);
    streams.push_back({"truncated data", truncated, count});
    streams.push_back({"truncated header", blocks, count + 1});
  }

  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Stream& stream = streams[i];
    SCOPED_TRACE(std::string(stream.name) + " #" + std::to_string(i));
    Bytes file = testing::flashFile(stream.blocks, 0x20, stream.blockCount);
    if (std::string(stream.name) == "truncated header") file.resize(file.size() + 5, 0x42);
    writeInput(file);
    ASSERT_LT(file.size(), BufferedInput::kDefaultCapacity);
    const Layout whole = layOut(openFile(), stream.blockCount, BufferedInput::kDefaultCapacity,
                                dir_.file("whole.raw"));
    const Layout pieces = layOut(open(), stream.blockCount, capacity(), dir_.file("pieces.raw"));
    ASSERT_FALSE(whole.image.empty());
    EXPECT_EQ(pieces.lines, whole.lines);
    EXPECT_EQ(pieces.image, whole.image);
  }
}

#ifdef DRELVIK_TEST_FIFOS
const auto kFromFifo = ::testing::Bool();
#else
const auto kFromFifo = ::testing::Values(false);
#endif
INSTANTIATE_TEST_SUITE_P(Capacities, BufferedInputEdges,
                         ::testing::Combine(::testing::Values(std::size_t{7}, std::size_t{8},
                                                              std::size_t{9}, std::size_t{36},
                                                              std::size_t{64}, std::size_t{100},
                                                              std::size_t{4096}),
                                            kFromFifo),
                         [](const auto& instance) {
                           return "capacity" + std::to_string(std::get<0>(instance.param)) +
                                  (std::get<1>(instance.param) ? "Fifo" : "File");
                         });

// Blocks large enough to be lent from the piece to the output's gathered write,
// small ones copied beside them, filler between blocks that land in one piece
// (a hole of a few bytes and one of more than the output's filler piece), and
// a block going back: the first piece ends at each place that matters (a block
// header's first byte, its data's first byte, the middle of its data, each also
// 1 and 2 bytes on), and every later one as far from the one before.
TEST(BufferedInputPieces, EveryPieceBoundaryLaysOutTheSameImageAndLog) {
  using testing::block;
  const std::vector<Block> blocks = {
      block(0x10000, 5000, 1),
      block(0x10000 + 5000 + 3, 16, 2),           // 3 bytes of filler before it
      block(0x10000 + 5019, 6000, 3),             // right behind
      block(0x10000 + 11019 + 100, 4096, 4),      // 100 bytes of filler before it
      block(0x10000 + 7000, 5000, 5),             // back over the third block
      block(0x10000 + 15215 + 0x50000, 4100, 6),  // a hole of 320 KiB before it
      block(0x10000 + 15215 + 0x50000 + 4100, 20, 7),
  };
  const Bytes file = testing::flashFile(blocks, 0x20);      // 1-byte table entries
  const std::uint64_t start = kHeaderSize + blocks.size();  // the first block header
  std::vector<std::uint64_t> places;
  std::uint64_t header = start;
  for (const Block& b : blocks) {
    for (const std::uint64_t at :
         {header, header + kBlockHeaderSize, header + kBlockHeaderSize + b.data.size() / 2}) {
      for (std::uint64_t past = 0; past <= 2; ++past) places.push_back(at + past);
    }
    header += kBlockHeaderSize + b.data.size();
  }
  ASSERT_EQ(header, file.size());

  testing::TempDir dir;
  testing::writeBytes(dir.file("in.bin"), file);
  const auto count = static_cast<std::int32_t>(blocks.size());
  const Layout whole = layOut(InputFile::open(dir.file("in.bin")), count,
                              BufferedInput::kDefaultCapacity, dir.file("whole.raw"));
  EXPECT_EQ(whole.image, testing::expectedImage(blocks));
  EXPECT_EQ(whole.lines,
            std::vector<std::string>{"Block #5 overlaps earlier data, overwriting..."});
  for (const std::uint64_t place : places) {
    if (place == start) continue;  // no piece of 0 bytes
    SCOPED_TRACE("first piece ends at " + std::to_string(place));
    const Layout pieces = layOut(InputFile::open(dir.file("in.bin")), count,
                                 static_cast<std::size_t>(place - start), dir.file("pieces.raw"));
    EXPECT_EQ(pieces.lines, whole.lines);
    EXPECT_EQ(testing::difference(pieces.image, whole.image), "");
  }
}

// Holes below the output's filler piece are copied beside the blocks, larger ones
// go out as pieces of it: holes 1 short of one piece, one piece long and 1 and 2
// past, and as much around two, each between two blocks in one piece of input.
TEST(BufferedInputPieces, HolesAroundTheFillerPieceLandBetweenTheirBlocks) {
  using testing::block;
  constexpr std::size_t kPiece = OutputFile::kPieceSize;
  testing::TempDir dir;
  for (const std::size_t hole :
       {kPiece - 1, kPiece, kPiece + 1, kPiece + 2, 2 * kPiece - 1, 2 * kPiece, 2 * kPiece + 1}) {
    SCOPED_TRACE("hole of " + std::to_string(hole));
    const auto at = static_cast<std::int64_t>(0x1000 + hole);
    const std::vector<Block> blocks = {block(0x1000, 5000, 1), block(at + 5000, 4500, 2),
                                       block(at + 9500, 16, 3)};
    testing::writeBytes(dir.file("in.bin"), testing::flashFile(blocks, 0x20));
    const Layout laid = layOut(InputFile::open(dir.file("in.bin")), 3,
                               BufferedInput::kDefaultCapacity, dir.file("out.raw"));
    EXPECT_EQ(testing::difference(laid.image, testing::expectedImage(blocks)), "");
  }
}

// A run of small blocks copied straight into the output's gathered bytes past the end
// of that buffer (1 MiB), all in one piece of input: 16 bytes and a hole of 15 a block,
// so that the image grows faster than the input is read. With a first block of each
// length from 16 to 46, some block ends 1 short of the buffer's end, at it, and 1 and
// 2 past it. The image is the blocks' whatever the buffer's edge cuts.
TEST(BufferedInputPieces, SmallBlocksFillTheOutputsGatheredBytesToTheirEdge) {
  using testing::block;
  constexpr std::size_t kPiece = OutputFile::kPieceSize;
  testing::TempDir dir;
  for (std::size_t first = 16; first <= 46; ++first) {
    SCOPED_TRACE("first block of " + std::to_string(first));
    std::vector<Block> blocks = {block(0x1000, first, 1)};
    std::int64_t at = 0x1000 + static_cast<std::int64_t>(first) + 15;
    while (at < 0x1000 + static_cast<std::int64_t>(kPiece) + 64) {
      blocks.push_back(block(at, 16, static_cast<std::uint8_t>(blocks.size())));
      at += 31;
    }
    const Bytes file = testing::flashFile(blocks, 0x20);
    ASSERT_LT(file.size(), BufferedInput::kDefaultCapacity);
    testing::writeBytes(dir.file("in.bin"), file);
    const Layout laid =
        layOut(InputFile::open(dir.file("in.bin")), static_cast<std::int32_t>(blocks.size()),
               BufferedInput::kDefaultCapacity, dir.file("out.raw"));
    EXPECT_EQ(laid.lines, std::vector<std::string>{});
    EXPECT_EQ(testing::difference(laid.image, testing::expectedImage(blocks)), "");
  }
}

// Where nothing is written (a map of the file) the blocks' data are stepped
// over, not read: every block is still reached where a run that writes them
// finds it, across pieces of the file, out of range, overlapping and cut short.
TEST(BufferedInputPieces, AMapOfTheFileFindsEveryBlockWhereAWrittenRunDoes) {
  using testing::block;
  std::vector<Block> blocks;
  for (std::uint32_t i = 0; i < 40; ++i)
    blocks.push_back(block(0x100000 + i * 0x10010, 0x10000, static_cast<std::uint8_t>(i)));
  blocks[7].address = 0x1000;       // before the origin: out of range
  blocks[20].address = 0x100000;    // back over the first block
  blocks[39].statedSize = 0x10000;  // cut short: the file ends inside its data
  blocks[39].data.resize(0x9000);
  testing::TempDir dir;
  testing::writeBytes(dir.file("in.mbn"), testing::flashFile(blocks));
  ASSERT_GT(blocks.size() * 0x10000, 2 * BufferedInput::kDefaultCapacity);

  struct Seen {
    std::vector<std::string> lines;
    RunReport report;
  };
  const auto run = [&dir](OutputTarget target) {
    Seen seen;
    seen.report.keepBlocks = true;
    RunOptions options;
    options.report = &seen.report;
    options.target = target;
    MemoryLog log;
    runProcess({dir.file("in.mbn"), dir.file("out.raw"), ProcessMode::Flash}, log, options);
    seen.lines = log.lines;
    return seen;
  };
  const Seen written = run(OutputTarget::Files);
  const Seen mapped = run(OutputTarget::None);
  EXPECT_EQ(mapped.lines, written.lines);
  ASSERT_EQ(written.report.blocks.size(), blocks.size());
  ASSERT_EQ(mapped.report.blocks.size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    const BlockRecord want = written.report.blocks[i];
    const BlockRecord got = mapped.report.blocks[i];
    EXPECT_EQ(got.address, want.address);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.fileOffset, want.fileOffset);
    EXPECT_EQ(got.imageOffset, want.imageOffset);
  }
  EXPECT_EQ(written.report.blocks[38].size, 0x10000U);
  EXPECT_EQ(written.report.blocks[39].size, 0x9000U);
  ASSERT_TRUE(mapped.report.image.has_value());
  EXPECT_EQ(mapped.report.image->length, written.report.image->length);
}

}  // namespace
}  // namespace drelvik
