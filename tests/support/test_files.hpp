// Temporary folders, whole-file reads, writes and comparisons, a log that keeps its
// lines, and the error a run raises, for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/base/run_error.hpp"
#include "core/run/process.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/memory_log.hpp"

namespace drelvik::testing {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process's own mark too: two runs of a suite on one machine (a build
    // checked while another is tested) never share a folder.
    std::string name = std::string("drelvik-") + (info ? info->name() : "test") + "-" +
                       processMark() + "-" + std::to_string(counter()++);
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  static const std::string& processMark() {
    static const std::string mark = std::to_string(std::random_device{}() % 1000000U);
    return mark;
  }
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes readBytes(const std::filesystem::path& path) {
  // In large reads, not byte by byte: outputs of megabytes are read back, in
  // debug and sanitizer builds too.
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  std::vector<char> piece(std::size_t{1} << 16U);
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + in.gcount());
  return bytes;
}

// Where two byte strings first differ, or "" when they are the same.
inline std::string difference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at.first - got.begin());
}

// The names of the files in `folder`, sorted.
inline std::vector<std::string> fileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The text of the RunError a run raises, or "(no error)".
inline std::string errorOf(const ProcessRequest& request, MemoryLog& log,
                           const RunOptions& options = {}) {
  try {
    runProcess(request, log, options);
  } catch (const RunError& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace drelvik::testing
