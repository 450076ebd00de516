// drelvik-cli under real faults: a full disk, outputs that cannot be created, memory
// that cannot be had, hostile inputs and awkward paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/run/process.hpp"
#include "tests/faults/cli_fixture.hpp"
#include "tests/faults/small_disk.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

namespace fs = std::filesystem;
// The fault harness: the fixture, its runner and the file builders.
using namespace testing;

// A write that runs out of space ends the run with "Cannot write file"; what was at the
// target before, the input and the files written earlier are kept, and no temporary
// file is left.
TEST_F(Faults, FullDiskKeepsEveryEarlierByte) {
  // The second block ends at 0xC000 + 16384 = 65536, so the image alone is as large as the whole
  // 64k disk. The input already takes up part of that disk, so the output cannot fit beside it.
  const Bytes flash =
      testing::flashFile({block(0, 16384), block(0xC000, 16384, 5)});  // 64 KiB image
  // The first argument is the prologue's size, the second all bytes behind the header. Here the
  // prologue has 81920 bytes, more than the disk holds, so the first of the two outputs already
  // fails.
  const Bytes bigPrologue = testing::loaderFile(80 * 1024, 90 * 1024);
  // A prologue of 1000 bytes fits on the disk and the payload of 81920 does not, so the run fails
  // only after its first output is complete.
  const Bytes bigPayload = testing::loaderFile(1000, 1000 + 80 * 1024);
  // Stands at the target before the run. Its 100 bytes must come back unchanged, which shows that
  // a failed write neither truncates nor replaces an older file.
  const Bytes old = testing::pattern(100, 42);

  // One run on a fresh small disk. Flash rows keep their input on the disk and leave `input`
  // empty; loader rows keep theirs outside, so that only the outputs use up the space.
  struct Case {
    const char* name;
    bool loader;
    Files onDisk;         // the disk's files before the run (the flash input among them)
    Bytes input;          // a loader input, kept off the disk
    std::string failing;  // the file whose write runs out of space
    std::string logTail;
    Files afterwards;                // the disk's files after the run
    std::vector<std::string> flags;  // flash: the format
  };
  // The same for every flash row: the byte count is already logged when the write to the target
  // fails, so the failure shows only on stderr and in the exit code.
  const std::string flashTail = "Extraction complete.\nExtracted 65536 bytes raw data.\n";
  // The loader tails show how far the run came. With a failing prologue the log stops at its
  // "Extracting payload..." with no "Done!" behind it. With a failing payload one "Done!" stands
  // for the finished prologue, and that file stays, holding input bytes 896 to 1895.
  const Case cases[] = {
      {"flash, the input is the output",
       false,
       {{"fw.mbn", flash}},
       {},
       "fw.mbn",
       flashTail,
       {{"fw.mbn", flash}},
       {}},
      {"loader, the prologue fails",
       true,
       {{"out_PROLOGUE.bin", old}},
       bigPrologue,
       "out_PROLOGUE.bin",
       "Parologue size: 81920 (0x14000) bytes.\nExtracting payload...\n",
       {{"out_PROLOGUE.bin", old}},
       {}},
      {"loader, the payload fails",
       true,
       {{"out_PAYLOAD.bin", old}},
       bigPayload,
       "out_PAYLOAD.bin",
       "Done!\nPayload size: 81920 (0x14000) bytes.\nExtracting payload...\n",
       {{"out_PROLOGUE.bin", Bytes(bigPayload.begin() + 896, bigPayload.begin() + 1896)},
        {"out_PAYLOAD.bin", old}},
       {}},
      // The image is laid out behind the ELF header, or in a scratch file beside
      // the output for the text formats: either may be what fills the disk.
      {"flash to ELF, the input is the output",
       false,
       {{"fw.mbn", flash}},
       {},
       "fw.mbn",
       flashTail,
       {{"fw.mbn", flash}},
       {"--format", "elf"}},
      {"flash to Intel HEX, the input is the output",
       false,
       {{"fw.mbn", flash}},
       {},
       "fw.mbn",
       flashTail,
       {{"fw.mbn", flash}},
       {"--format", "ihex"}},
      {"flash to S-records, the input is the output",
       false,
       {{"fw.mbn", flash}},
       {},
       "fw.mbn",
       flashTail,
       {{"fw.mbn", flash}},
       {"--format", "srec"}},
  };
  // Gives each case a mount folder of its own, so no case starts with space used up by the one
  // before.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = dir.path() / ("disk" + std::to_string(++number));
    testing::SmallDisk mount(disk, "64k");
    // GTEST_SKIP returns from the whole test, not just from this round of the loop, so the first
    // mount that fails skips the remaining cases too.
    if (!mount.mounted()) {
      GTEST_SKIP() << "Cannot mount a small tmpfs here (" << mount.problem()
                   << "); the full-disk cases need root, as in CI.";
    }
    // Must come after the mount: files written into the folder earlier would lie hidden beneath
    // the mounted disk and take none of its space.
    writeFiles(disk, c.onDisk);
    // Lies in the test's folder and not on the small disk. Flash rows write an empty file here,
    // which their run does not use.
    const fs::path input = dir.path() / "ldr.mbn";
    testing::writeBytes(input, c.input);

    std::vector<std::string> args = c.flags;
    if (c.loader) {
      // The command line names only out.bin; the two files are written as out_PROLOGUE.bin and
      // out_PAYLOAD.bin, the names the cases expect.
      args.insert(args.end(), {"--loader", input.string(), (disk / "out.bin").string()});
    } else {
      // Input and output are the same path. Opening the target for truncation would destroy the
      // input before the lack of space is noticed.
      args.insert(args.end(), {(disk / "fw.mbn").string(), (disk / "fw.mbn").string()});
    }
    const ChildResult result = cli(args);
    EXPECT_EQ(result.exitCode, 1);
    // Compares all of stderr, so a second message or a path in another form fails as well.
    EXPECT_EQ(result.err,
              "Cannot write file \"" + shown(disk / c.failing) + "\". No space left on device.\n");
    EXPECT_TRUE(result.out.ends_with(c.logTail)) << result.out;
    // Compares the complete listing, names and bytes, so a scratch file left behind would show up
    // as an extra entry.
    EXPECT_EQ(contents(disk), c.afterwards);
    EXPECT_EQ(testing::readBytes(input), c.input);
  }
}

// An output that cannot be created at all ends the run with "Cannot create file" and
// leaves the folder as it was (files written earlier in the run stay).
TEST_F(Faults, OutputThatCannotBeCreated) {
  // The image begins at the lowest block address, so a block at 0x100 gives 16 bytes and not
  // 0x110.
  const Bytes flash = testing::flashFile({block(0x100, 16)});
  // 10 bytes of prologue and 30 - 10 = 20 (0x14) of payload behind the 896-byte header.
  const Bytes loader = testing::loaderFile(10, 30);
  // One run in a folder of its own. `before` and `after` leave out the two inputs, which with()
  // adds to both, so each row lists only what is special to it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Files before;
    std::string failing;
    std::string reason;
    std::string logTail;
    Files after;
  };
  const Files inputs{{"in.mbn", flash}, {"ldr.mbn", loader}};
  // Takes its argument by value, so the case's own map stays as it is. Since the inputs are added
  // to the expected files too, the final comparison also proves that the run did not change them.
  auto with = [&inputs](Files more) {
    more.insert(inputs.begin(), inputs.end());
    return more;
  };
  // A name ending in '/' is a folder, made by writeFiles() and reported in the same form by
  // contents(). Only the last row leaves a new file: its prologue, bytes 896 to 905 of the input,
  // is written before the payload's name turns out to be taken.
  const Case cases[] = {
      {"flash, missing folder",
       {"in.mbn", "missing/out.raw"},
       {},
       "missing/out.raw",
       "No such file or directory",
       "Extracted 16 bytes raw data.\n",
       {}},
      {"flash, a folder in its place",
       {"in.mbn", "taken.raw"},
       {{"taken.raw/", {}}},
       "taken.raw",
       "Is a directory",
       "Extracted 16 bytes raw data.\n",
       {{"taken.raw/", {}}}},
      {"loader, missing folder",
       {"--loader", "ldr.mbn", "missing/out.bin"},
       {},
       "missing/out_PROLOGUE.bin",
       "No such file or directory",
       "Extracting payload...\n",
       {}},
      {"loader, a folder where the prologue goes",
       {"--loader", "ldr.mbn", "taken.bin"},
       {{"taken_PROLOGUE.bin/", {}}},
       "taken_PROLOGUE.bin",
       "Is a directory",
       "Extracting payload...\n",
       {{"taken_PROLOGUE.bin/", {}}}},
      {"loader, a folder where the payload goes",
       {"--loader", "ldr.mbn", "late.bin"},
       {{"late_PAYLOAD.bin/", {}}},
       "late_PAYLOAD.bin",
       "Is a directory",
       "Payload size: 20 (0x14) bytes.\nExtracting payload...\n",
       {{"late_PAYLOAD.bin/", {}},
        {"late_PROLOGUE.bin", Bytes(loader.begin() + 896, loader.begin() + 906)}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = folder("case" + std::to_string(++number));
    writeFiles(here, with(c.before));
    // The arguments are relative and resolve against the child's working folder, while the error
    // text shows the absolute path. Hence shown(here / c.failing) below.
    const ChildResult result = cli(c.args, here);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "Cannot create file \"" + shown(here / c.failing) + "\". " + c.reason + ".\n");
    EXPECT_TRUE(result.out.ends_with(c.logTail)) << result.out;
    EXPECT_EQ(contents(here), with(c.after));
  }
}

// A 1 GiB loader file is split under an address-space limit far below its size:
// its parts are copied range by range, never held in memory.
TEST_F(Faults, LargeLoaderFileUnderAnAddressSpaceLimit) {
  if (kAddressSanitizer) {
    GTEST_SKIP()
        << "AddressSanitizer cannot run under RLIMIT_AS: run this test in the dev or ci build.";
  }
  // The bytes behind the header, 2^30. The payload is what the prologue leaves of them: 1073741824
  // - 1000 = 1073740824, or 0x3FFFFC18.
  constexpr std::uint64_t kBehindHeader = std::uint64_t{1} << 30U;
  constexpr std::uint64_t kPrologue = 1000;
  ChildOptions options;
  options.folder = folder("loader");
  // 256 MiB, a quarter of the input. Holding the payload in memory, or mapping the file as a
  // whole, would go beyond it.
  options.addressSpaceLimit = rlim_t{256} << 20U;
  // Copying 1 GiB may take longer than the default of 30 seconds, after which runChild() would
  // kill the child.
  options.timeout = std::chrono::seconds(240);
  const fs::path in = options.folder / "in.mbn";
  Bytes file = testing::loaderFile(kPrologue, 0);
  // Fills the prologue and the first 16 payload bytes with 0x5A, so that the start of the payload
  // can be told from the zeros that follow.
  file.resize(896 + kPrologue + 16, 0x5A);
  testing::writeBytes(in, file);
  fs::resize_file(in, 896 + kBehindHeader);  // the rest reads as zeros
  const ChildResult result = cli({"--loader", "in.mbn", "out.bin"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with("Payload size: " + std::to_string(kBehindHeader - kPrologue) +
                                   " (0x3FFFFC18) bytes.\nExtracting payload...\nDone!\n"))
      << result.out;
  EXPECT_EQ(fs::file_size(options.folder / "out_PROLOGUE.bin"), kPrologue);
  EXPECT_EQ(fs::file_size(options.folder / "out_PAYLOAD.bin"), kBehindHeader - kPrologue);
  // Compared with the bytes in memory, which are the same as the start of the file on disk.
  EXPECT_EQ(testing::readBytes(options.folder / "out_PROLOGUE.bin"),
            Bytes(file.begin() + 896, file.begin() + 896 + kPrologue));
  // Reads only the first 32 bytes. They must be 16 of 0x5A and then 16 zeros, so a payload that
  // starts even one byte too early or too late does not match.
  std::ifstream payload(options.folder / "out_PAYLOAD.bin", std::ios::binary);
  Bytes head(32);
  payload.read(reinterpret_cast<char*>(head.data()), 32);
  Bytes expected(16, 0x5A);
  expected.resize(32, 0);
  EXPECT_EQ(head, expected);
}

// An image of nearly 2 GiB is written under an address-space limit far below its size:
// the image is never held in memory.
TEST_F(Faults, LargeImageUnderAnAddressSpaceLimit) {
  if (kAddressSanitizer) {
    GTEST_SKIP()
        << "AddressSanitizer cannot run under RLIMIT_AS: run this test in the dev or ci build.";
  }
  // The word `struct` is needed, because a function of the same name hides the type.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  // f_bavail counts units of f_frsize that an unprivileged user may still take. It is widened
  // first so that the product is computed in 64 bits.
  const std::uint64_t freeBytes = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  if (freeBytes < (std::uint64_t{3} << 30U)) {
    GTEST_SKIP() << "Only " << (freeBytes >> 20U) << " MiB free at " << dir.path()
                 << "; this test needs 3 GiB.";
  }
  // Start of the second block. The image is 0x7FF00000 + 16 = 2146435088 bytes long, still below
  // 2^31, so neither the sum nor the image size overflows.
  constexpr std::uint32_t kLast = 0x7FF00000;  // 2^31 - 2^20
  // The input itself is tiny; only the distance between its two blocks makes the image large.
  testing::writeBytes(dir.path() / "in.mbn",
                      testing::flashFile({block(0, 16), block(kLast, 16, 2)}));
  ChildOptions options;
  options.folder = dir.path();
  // 512 MiB, about a quarter of the image.
  options.addressSpaceLimit = rlim_t{512} << 20U;
  options.timeout = std::chrono::seconds(240);
  const ChildResult result = cli({"in.mbn", "out.bin"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(
      result.out.ends_with("Extracted " + std::to_string(kLast + 16) + " bytes raw data.\n"))
      << result.out;

  const fs::path out = dir.path() / "out.bin";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), kLast + 16U);
  // The output is checked by samples through a descriptor, since reading it whole would need
  // nearly 2 GiB in the test itself.
  const int fd = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Returns only the bytes really read: fewer at the end of the file, none when pread fails with
  // -1. A failed or short read therefore differs from the expected bytes instead of passing as
  // zeros.
  auto bytesAt = [fd](off_t offset, std::size_t count) {
    Bytes bytes(count);
    bytes.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, bytes.data(), count, offset))));
    return bytes;
  };
  EXPECT_EQ(bytesAt(0, 16), testing::pattern(16));
  // A sample from the middle of the gap, at 2^30. The hole of a sparse file would read as zeros,
  // so 0xFF shows that the filler was written.
  EXPECT_EQ(bytesAt(off_t{1} << 30U, 65536), Bytes(65536, 0xFF));
  // The last filler bytes, right up to the second block.
  EXPECT_EQ(bytesAt(kLast - 4096, 4096), Bytes(4096, 0xFF));
  // Asks for 32 bytes where 16 are left. Getting exactly the block's 16 shows that nothing follows
  // it.
  EXPECT_EQ(bytesAt(kLast, 32), testing::pattern(16, 2));
  ::close(fd);
  fs::remove(out);
}

// Inputs that are not whole BABE files, or whose counts are as large as they can be:
// each ends with a clear line or error, and quickly.
TEST_F(Faults, HostileInputs) {
  const Bytes sixteen = testing::pattern(16);
  // One input and all that its run may show. The input is made by a function, since one of them is
  // a folder and another a file of more than 2 GiB that is never built in memory.
  struct Case {
    const char* name;
    bool loader;
    std::function<void(const fs::path&)> makeInput;
    int exitCode;
    std::string out;
    std::string err;  // with "%IN%" for the input's shown path
    Files outputs;    // files the run leaves beside the input
  };
  // The returned function keeps its own copy of the content, because it runs long after this call
  // has ended.
  auto bytes = [](Bytes content) {
    return [content](const fs::path& path) { testing::writeBytes(path, content); };
  };
  // One byte short of the 896-byte header, the longest input that must still be refused for its
  // length.
  Bytes shortHeader = testing::babeHeader();
  shortHeader.pop_back();
  const std::string invalid = "Reading BABE header...\nHeader is invalid!\n";
  const std::string emptyImage = "Extraction complete.\nExtracted 0 bytes raw data.\n";
  // The counts go up to the largest signed 32-bit value. With entries of 20 bytes the table would
  // take 42949672940 bytes, more than 32 bits can count, so the file ends far before the first
  // block's data. A run that stops there still succeeds and writes an empty image, while a
  // prologue size that cannot be right ends with exit code 1 and no output.
  const Case cases[] = {
      {"a folder",
       false,
       [](const fs::path& path) { fs::create_directory(path); },
       1,
       "Reading BABE header...\n",
       "Cannot open file \"%IN%\". Is a directory.\n",
       {}},
      {"empty, flash", false, bytes({}), 1, invalid, "", {}},
      {"empty, loader", true, bytes({}), 1, invalid, "", {}},
      {"1 byte, flash", false, bytes({0xBA}), 1, invalid, "", {}},
      {"1 byte, loader", true, bytes({0xBA}), 1, invalid, "", {}},
      {"895 bytes, flash", false, bytes(shortHeader), 1, invalid, "", {}},
      {"895 bytes, loader", true, bytes(shortHeader), 1, invalid, "", {}},
      {"exactly 896 bytes, flash",
       false,
       bytes(testing::babeHeader()),
       0,
       report(ProcessMode::Flash, "0 (0x00)") + "Extracting raw content...\n" + emptyImage,
       "",
       {{"out.bin", {}}}},
      {"exactly 896 bytes, loader",
       true,
       bytes(testing::babeHeader()),
       0,
       report(ProcessMode::Loader) +
           "Parologue size: 0 (0x00) bytes.\nExtracting payload...\nDone!\n"
           "Payload size: 0 (0x00) bytes.\nExtracting payload...\nDone!\n",
       "",
       {{"out_PROLOGUE.bin", {}}, {"out_PAYLOAD.bin", {}}}},
      {"2^31 - 1 blocks, table entries of 20 bytes",
       false,
       bytes(testing::flashFile({block(0, 16)}, 0x21, INT_MAX)),
       0,
       report(ProcessMode::Flash, "2147483647 (0x7FFFFFFF)") +
           "Extracting raw content...\n"
           "Block #1 is truncated, stopping...\n" +
           emptyImage,
       "",
       {{"out.bin", {}}}},
      {"2^31 - 1 blocks, table entries of 1 byte",
       false,
       bytes(testing::flashFile({block(0, 16)}, 0x20, INT_MAX)),
       0,
       report(ProcessMode::Flash, "2147483647 (0x7FFFFFFF)", 0x20) +
           "Extracting raw content...\n"
           "Block #1 is truncated, stopping...\n" +
           emptyImage,
       "",
       {{"out.bin", {}}}},
      // A sparse file that really holds the 2 GiB table, then one block of data and a
      // thousand empty blocks: extraction walks them all and stops at the file's end.
      {"2^31 - 1 blocks behind a whole table",
       false,
       [&sixteen](const fs::path& path) {
         // No blocks of its own, but a header that claims 2^31 - 1 of them with table entries of
         // one byte.
         Bytes file = testing::flashFile({}, 0x20, INT_MAX);
         testing::writeBytes(path, file);
         // A block's 8 leading bytes, two little-endian 32-bit numbers: address 0, then length 16.
         // Its data follows directly.
         Bytes raw = {0, 0, 0, 0, 16, 0, 0, 0};
         raw.insert(raw.end(), sixteen.begin(), sixteen.end());
         // Opened without O_TRUNC, so the header written above stays.
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         // With one byte per entry the table ends at 896 + INT_MAX, where the first block must
         // start. What is skipped in between reads as zeros.
         ASSERT_EQ(::pwrite(fd, raw.data(), raw.size(), 896 + off_t{INT_MAX}),
                   static_cast<ssize_t>(raw.size()));
         ::close(fd);
         // Adds 8000 zero bytes, which read as 1000 blocks with address 0 and length 0. With the
         // data block that makes 1001 whole blocks, so number 1002 is the one found truncated.
         fs::resize_file(path, 896 + std::uint64_t{INT_MAX} + raw.size() + 8 * 1000);
       },
       0,
       report(ProcessMode::Flash, "2147483647 (0x7FFFFFFF)", 0x20) +
           "Extracting raw content...\n"
           "Block #1002 is truncated, stopping...\nExtraction complete.\nExtracted 16 bytes raw "
           "data.\n",
       "",
       {{"out.bin", sixteen}}},
      {"prologue size 2^31 - 1",
       true,
       bytes(testing::loaderFile(INT_MAX, 100)),
       1,
       report(ProcessMode::Loader) +
           "Parologue size: 2147483647 (0x7FFFFFFF) bytes.\nPrologue size is invalid!\n",
       "",
       {}},
      {"prologue size -1",
       true,
       bytes(testing::loaderFile(-1, 100)),
       1,
       report(ProcessMode::Loader) +
           "Parologue size: -1 (0xFFFFFFFF) bytes.\nPrologue size is invalid!\n",
       "",
       {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = folder("case" + std::to_string(++number));
    c.makeInput(here / "in.mbn");
    // Flash runs pass "--", which only ends the options, so both kinds of run have the same number
    // of arguments.
    const ChildResult result = cli({c.loader ? "--loader" : "--", "in.mbn", "out.bin"}, here);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
    std::string err = c.err;
    // The folder's path is known only at run time, so the table holds a placeholder that is
    // replaced here.
    if (const auto at = err.find("%IN%"); at != std::string::npos)
      err.replace(at, 4, shown(here / "in.mbn"));
    EXPECT_EQ(result.err, err);
    // The input is left out by name before it is read; otherwise contents() would load the file of
    // more than 2 GiB into memory.
    EXPECT_EQ(contents(here, "in.mbn"), c.outputs);
  }
}

// Names with blanks and non-ASCII letters pass through unchanged, and after "--" a
// name starting with '-' is a file, not an option.
TEST_F(Faults, AwkwardPaths) {
  // The image runs from 0x10 to 0x28, 24 bytes, with a hole from 0x18 to 0x20.
  const Bytes flash = testing::flashFile({block(0x10, 8), block(0x20, 8, 4)});
  // What the engine makes of `flash`: 8 bytes, 8 of 0xFF, 8 bytes.
  Bytes image(24, 0xFF);
  const Bytes first = testing::pattern(8), second = testing::pattern(8, 4);
  std::copy(first.begin(), first.end(), image.begin());
  // The second block's place in the image is 0x20 - 0x10 = 16.
  std::copy(second.begin(), second.end(), image.begin() + 16);
  const Bytes loader = testing::loaderFile(5, 12);
  const Bytes prologue(loader.begin() + 896, loader.begin() + 901);
  // From byte 901 to the end: 12 - 5 = 7 bytes.
  const Bytes payload(loader.begin() + 901, loader.end());
  const std::string umlauts = "Ordner mit Ümlaut";

  struct Case {
    const char* name;
    Files before;
    std::vector<std::string> args;
    int exitCode;
    std::string errStart;  // with "%HERE%" for the folder's shown path
    Files after;           // every file in the folder afterwards
  };
  // Rows that work expect empty stderr and exactly the listed files. The last row expects exit
  // code 2, for a command line that is not understood, where a run that fails gives 1.
  const Case cases[] = {
      {"blanks and umlauts, flash",
       {{umlauts + "/fw ä.mbn", flash}},
       {umlauts + "/fw ä.mbn", umlauts + "/fw ä.raw"},
       0,
       "",
       {{umlauts + "/", {}}, {umlauts + "/fw ä.mbn", flash}, {umlauts + "/fw ä.raw", image}}},
      {"blanks and non-ASCII letters, loader",
       {{umlauts + "/ldr ø.mbn", loader}},
       {"--loader", umlauts + "/ldr ø.mbn", umlauts + "/ldr ø.bin"},
       0,
       "",
       {{umlauts + "/", {}},
        {umlauts + "/ldr ø.mbn", loader},
        {umlauts + "/ldr ø_PROLOGUE.bin", prologue},
        {umlauts + "/ldr ø_PAYLOAD.bin", payload}}},
      {"non-ASCII letters in an error text",
       {},
       {umlauts + "/fehlt ß.mbn", "x.raw"},
       1,
       "Cannot open file \"%HERE%/" + umlauts + "/fehlt ß.mbn\". No such file or directory.\n",
       {}},
      {"leading '-' after --, flash",
       {{"-x", flash}},
       {"--", "-x", "-y.raw"},
       0,
       "",
       {{"-x", flash}, {"-y.raw", image}}},
      {"leading '-' after --, loader",
       {{"-x.ldr", loader}},
       {"--loader", "--", "-x.ldr", "-o.bin"},
       0,
       "",
       {{"-x.ldr", loader}, {"-o_PROLOGUE.bin", prologue}, {"-o_PAYLOAD.bin", payload}}},
      {"\"--loader\" after -- is a file name",
       {{"--loader", flash}},
       {"--", "--loader", "out.raw"},
       0,
       "",
       {{"--loader", flash}, {"out.raw", image}}},
      {"leading '-' without -- is an option",
       {{"-x", flash}},
       {"-x", "-y.raw"},
       2,
       "drelvik-cli: ",
       {{"-x", flash}}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = folder("case" + std::to_string(++number));
    writeFiles(here, c.before);
    const ChildResult result = cli(c.args, here);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    std::string errStart = c.errStart;
    if (const auto at = errStart.find("%HERE%"); at != std::string::npos)
      errStart.replace(at, 6, shown(here));
    EXPECT_TRUE(result.err.starts_with(errStart)) << result.err;
    // Every text starts with an empty one, so the check above proves nothing for rows without an
    // error. These need stderr to be really empty.
    if (errStart.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(contents(here), c.after);
  }
}

}  // namespace
}  // namespace drelvik
