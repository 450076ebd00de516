// The buffered block-stream reader delivers exactly what unbuffered reads do,
// at every edge of its buffer, from a file and from a FIFO whose writer hands
// the bytes over in small uneven pieces (an input that reads forward only).
#include "core/files/buffered_input.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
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
#include "tests/support/babe_builder.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Block;
using testing::Bytes;
using testing::MemoryLog;
using testing::TempDir;

// Small capacities reach the buffer's edges with small files: 7 to 9 send every
// header past the buffer (a header is at least a quarter of it), 36 and up take
// headers from it, so headers straddle the buffer's end. Each is read from the
// file and from a FIFO.
class BufferedInputEdges : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
 protected:
  static void SetUpTestSuite() {
    // A writer whose reader stopped early meets EPIPE, not the signal.
    ::signal(SIGPIPE, SIG_IGN);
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
      const std::size_t left = bytes.size() - std::min(position, bytes.size());
      ASSERT_EQ(input.remainingUpTo(ask), std::min(ask, left));
      const std::size_t expected = std::min(ask, bytes.size() - std::min(position, bytes.size()));
      if (step % 5 == 4) {
        input.skip(ask);
        position += ask;
        continue;
      }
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

TEST_P(BufferedInputEdges, LaysOutTheSameImageAndLogAsUnbufferedReads) {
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
    const Layout unbuffered = layOut(openFile(), stream.blockCount, 0, dir_.file("unbuffered.raw"));
    const Layout buffered =
        layOut(open(), stream.blockCount, capacity(), dir_.file("buffered.raw"));
    ASSERT_FALSE(unbuffered.image.empty());
    EXPECT_EQ(buffered.lines, unbuffered.lines);
    EXPECT_EQ(buffered.image, unbuffered.image);
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, BufferedInputEdges,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{7},
                                                              std::size_t{8}, std::size_t{9},
                                                              std::size_t{36}, std::size_t{64},
                                                              std::size_t{100}, std::size_t{4096}),
                                            ::testing::Bool()),
                         [](const auto& instance) {
                           return "capacity" + std::to_string(std::get<0>(instance.param)) +
                                  (std::get<1>(instance.param) ? "Fifo" : "File");
                         });

}  // namespace
}  // namespace drelvik
