// drelvik-cli in-process, for what a child process cannot be made to meet: an
// error other than a RunError from inside the run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_app.hpp"
#include "core/files/file_platform.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik {
namespace {

using testing::Bytes;

// Makes the random source of temporary names throw on its `failingCall`th use
// (counted from 1) for as long as it lives.
class FailingRandomSource {
 public:
  // The counter goes back to zero before the hook is set, so it counts just the uses made in this
  // object's life. Two objects alive at once would share one counter and one hook, and the first
  // to go would take the hook from the other.
  FailingRandomSource(int failingCall, void (*raise)()) {
    calls_ = 0;
    failingCall_ = failingCall;
    raise_ = raise;
    platform::randomSourceHook = [] {
      // Equality makes a single use fail: with `failingCall` 2, use 1 passes, use 2 raises, and a
      // third use would pass again.
      if (++calls_ == failingCall_) raise_();
    };
  }
  ~FailingRandomSource() { platform::randomSourceHook = nullptr; }
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;

  static int calls() { return calls_; }

 private:
  // Static because the hook's lambda captures nothing, and so can reach no object's own fields.
  static inline int calls_ = 0;
  static inline int failingCall_ = 0;
  static inline void (*raise_)() = nullptr;
};

// One object serves both the throw and the expected text, since the wording of what() comes from
// the standard library and may differ between systems.
const std::system_error kNoEntropy(std::make_error_code(std::errc::resource_unavailable_try_again),
                                   "random_device");

void throwSystemError() { throw kNoEntropy; }
// An int has no std::exception base, so a handler for that type lets it pass.
void throwSomethingElse() { throw 42; }

struct Result {
  int status;
  std::string out;
  std::string err;
};

// `args` is a copy, so the program's name can go in front. argv points into its strings, which
// must not change once the pointers are collected; the closing nullptr is not in the count passed
// on.
Result runCliWith(std::vector<std::string> args) {
  args.insert(args.begin(), "drelvik-cli");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCli(static_cast<int>(args.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CliErrors, AnyErrorInTheRunEndsItWithItsTextAndStatusOneAndLeavesNoFile) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("fw.mbn"), testing::flashFile({{0, testing::pattern(64)}}));
  testing::writeBytes(dir.file("ldr.mbn"), testing::loaderFile(16, 48));
  const std::string systemText = std::string(kNoEntropy.what()) + ".";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int failingCall;  // the loader's second part fails while its first waits in its temporary
    void (*raise)();
    std::string shown;
  };
  const Case cases[] = {
      {"flash", {dir.file("fw.mbn"), dir.file("fw.raw")}, 1, throwSystemError, systemText},
      {"loader, second part",
       {"--loader", dir.file("ldr.mbn"), dir.file("ldr.raw")},
       2,
       throwSystemError,
       systemText},
      {"not a standard exception",
       {"--loader", dir.file("ldr.mbn"), dir.file("ldr.raw")},
       2,
       throwSomethingElse,
       "Unknown error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FailingRandomSource failing(c.failingCall, c.raise);
    const Result result = runCliWith(c.args);
    // Equal counts show that the run did reach the failing use, and asked for no further random
    // name after it.
    EXPECT_EQ(FailingRandomSource::calls(), c.failingCall);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.shown + "\n");
    EXPECT_NE(result.out.find("Reading BABE header..."), std::string::npos) << result.out;
    // The cases share one folder, so both inputs are there in each round, and a file left by one
    // case would fail the later ones too.
    EXPECT_EQ(testing::fileNames(dir.path()), (std::vector<std::string>{"fw.mbn", "ldr.mbn"}))
        << "neither an output nor a temporary file is left";
  }
}

TEST(CliErrors, TheJsonReportCarriesAnyErrorWithStatusOne) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("ldr.mbn"), testing::loaderFile(16, 48));
  const FailingRandomSource failing(2, throwSystemError);
  const Result result =
      runCliWith({"--json", "--loader", dir.file("ldr.mbn"), dir.file("ldr.raw")});
  EXPECT_EQ(result.status, 1);
  const auto report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["error"], std::string(kNoEntropy.what()) + ".");
  EXPECT_EQ(report["exitStatus"], 1);
  // The failure comes at the second name, after the first part got its own, yet no part may be
  // listed as an output.
  EXPECT_EQ(report["outputs"], nlohmann::json::array());
  EXPECT_EQ(result.err, std::string(kNoEntropy.what()) + ".\n");
  EXPECT_EQ(testing::fileNames(dir.path()), std::vector<std::string>{"ldr.mbn"});
}

}  // namespace
}  // namespace drelvik
