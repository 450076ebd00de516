// A file read in pieces, the next one read ahead on a thread of its own: the bytes
// arrive in order whatever the reader asks for, a read with a limit leaves the
// file where the limit ends, and bytes lent to an output go out before their
// buffer is read into again. Many readers at once, so that ThreadSanitizer sees
// every hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/files/buffered_input.hpp"
#include "core/files/file_io.hpp"
#include "core/files/side_thread.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;

constexpr std::size_t kCapacity = 4096;
constexpr std::size_t kFileSize = 40 * kCapacity + 123;

// What one reader asks for, step by step: reads from a byte to past two pieces,
// and skips past what is buffered that end within the piece read ahead, 1 short of
// its end, at it, and 1 and 2 past it. Returns "" or the first difference.
std::string readAll(const std::string& path, const Bytes& bytes, std::size_t capacity) {
  InputFile file = InputFile::open(path);
  BufferedInput input(file, capacity);
  const std::size_t c = capacity;
  const std::size_t asks[] = {1, 8, c - 1, c, c + 1, 2 * c + 3};
  const std::size_t beyond[] = {0, 1, 2, c - 1, c, c + 1, c + 2};
  std::size_t at = 0;
  for (std::size_t step = 0; at < bytes.size(); ++step) {
    if (step % 3 == 2) {
      const std::size_t skip = input.bufferedBytes().size() + beyond[step % std::size(beyond)];
      input.skip(skip);
      at += skip;
      if (input.position() != at)
        return "position " + std::to_string(input.position()) + " after a skip to " +
               std::to_string(at);
      continue;
    }
    const std::size_t ask = asks[step % std::size(asks)];
    Bytes got(ask);
    const std::size_t expected = std::min(ask, bytes.size() - std::min(at, bytes.size()));
    if (input.read(got.data(), ask) != expected) return "a short read at " + std::to_string(at);
    if (!std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      return "other bytes at " + std::to_string(at);
    at += ask;
  }
  return "";
}

TEST(ReadAhead, PiecesArriveInOrderOnManyThreadsAtOnce) {
  testing::TempDir dir;
  const Bytes bytes = testing::pattern(kFileSize, 7);
  testing::writeBytes(dir.file("in.bin"), bytes);
  std::vector<std::string> results(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    readers.emplace_back(
        [&, i] { results[i] = readAll(dir.file("in.bin"), bytes, kCapacity + i); });
  }
  for (std::thread& reader : readers) reader.join();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "") << "reader " << i;
}

// The loader's parts: the first read with a limit, the second from where it ends.
// Limits 1 short of a piece boundary, at it, and 1 and 2 past it.
TEST(ReadAhead, ALimitedReadLeavesTheFileWhereTheLimitEnds) {
  testing::TempDir dir;
  const Bytes bytes = testing::pattern(kFileSize, 9);
  testing::writeBytes(dir.file("in.bin"), bytes);
  for (const std::size_t limit : {3 * kCapacity - 1, 3 * kCapacity, 3 * kCapacity + 1,
                                  3 * kCapacity + 2, std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    InputFile file = InputFile::open(dir.file("in.bin"));
    Bytes first(limit + 10);
    {
      BufferedInput part(file, kCapacity, limit);
      ASSERT_EQ(part.read(first.data(), first.size()), limit);
    }
    ASSERT_EQ(file.position(), limit);
    BufferedInput rest(file, kCapacity);
    Bytes second(bytes.size());
    ASSERT_EQ(rest.read(second.data(), second.size()), bytes.size() - limit);
    first.resize(limit);
    first.insert(first.end(), second.begin(),
                 second.begin() + static_cast<std::ptrdiff_t>(bytes.size() - limit));
    EXPECT_EQ(testing::difference(first, bytes), "");
  }
}

// Parts large enough to be lent from the buffer to the output: each piece's bytes
// must be written before the next piece is read ahead into its buffer.
TEST(ReadAhead, LentBytesGoOutBeforeTheirBufferIsReadInto) {
  testing::TempDir dir;
  const Bytes bytes = testing::pattern(kFileSize, 11);
  testing::writeBytes(dir.file("in.bin"), bytes);
  InputFile file = InputFile::open(dir.file("in.bin"));
  {
    OutputFile output(dir.file("out.bin"));
    BufferedInput input(file, 4 * OutputFile::kSmallestLent + 5);
    std::uint64_t done = 0;
    for (const std::uint64_t part :
         {OutputFile::kSmallestLent, 3 * OutputFile::kSmallestLent + 7, std::uint64_t{kFileSize}}) {
      done += input.copyTo(output, done, part);
    }
    ASSERT_EQ(done, bytes.size());
    output.commit();
  }
  EXPECT_EQ(testing::difference(testing::readBytes(dir.file("out.bin")), bytes), "");
}

// An output given up (a run cancelled or failed) while its last full write goes on
// aside: that write is waited for before the temporary file is closed and removed, so
// nothing is written into a file that is gone or into another one that took its place.
TEST(WriteAside, AnOutputGivenUpDuringAWriteLeavesNothing) {
  testing::TempDir dir;
  const Bytes bytes = testing::pattern(3 * OutputFile::kPieceSize + 5, 13);
  for (int round = 0; round < 20; ++round) {
    OutputFile output(dir.file("out.bin"));
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      const std::size_t step = std::min<std::size_t>(4096, bytes.size() - at);
      output.writeAt(at, {bytes.data() + at, step});
    }
  }
  EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{});
}

TEST(SideThread, RunsEachTaskOnceInTurnAndWaitsForTheLastAtItsEnd) {
  if (!SideThread::kAvailable) GTEST_SKIP() << "this build has no side thread";
  std::vector<int> done;
  std::atomic<int> last{0};
  {
    SideThread side;
    for (int task = 1; task <= 50; ++task) {
      ASSERT_TRUE(side.start([&done, task] { done.push_back(task); }));
      EXPECT_TRUE(side.busy());
      if (task % 2 == 0) {
        side.wait();
        EXPECT_FALSE(side.busy());
      }
    }
    ASSERT_TRUE(side.start([&last] {
      std::this_thread::yield();
      last = 1;
    }));
  }
  EXPECT_EQ(last.load(), 1);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(done, expected);
}

}  // namespace
}  // namespace drelvik
