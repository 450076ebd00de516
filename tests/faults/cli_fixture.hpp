// What the drelvik-cli fault tests share: the fixture that runs the child in a fresh
// folder, the report lines every run starts with, and whole folders as name -> bytes maps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/run/process.hpp"
#include "tests/support/babe_builder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_files.hpp"

namespace drelvik::testing {

namespace fs = std::filesystem;

using Files = std::map<std::string, Bytes>;  // name relative to a folder -> content

// The path as error texts show it.
inline std::string shown(const fs::path& path) {
  return fs::absolute(path).lexically_normal().string();
}

// The report lines every valid run starts with, for headers made by babeHeader().
inline std::string report(ProcessMode mode, const std::string& blockCount = "",
                          std::uint8_t family = 0x21) {
  std::string text = "Reading BABE header...\nHeader seems valid.\n";
  text += mode == ProcessMode::Flash ? "Header type: Flash\n" : "Header type: Loader\n";
  text += "Analyzing header...\n";
  if (mode == ProcessMode::Flash) text += "Flashblocks: " + blockCount + "\n";
  text += "Header CID is 0...\nHeader color: Red\n";
  text += family == 0x20 ? "Header is DB2010...\n" : "Header is DB2020\n";
  return text;
}

// Every file below `folder` but `except`, as names relative to it (folders
// themselves end in '/').
inline std::map<std::string, Bytes> contents(const fs::path& folder,
                                             const std::string& except = "") {
  std::map<std::string, Bytes> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (name == except) continue;
    if (entry.is_directory()) {
      found[name + "/"] = {};
    } else {
      found[name] = readBytes(entry.path());
    }
  }
  return found;
}

inline void writeFiles(const fs::path& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (name.ends_with('/')) {
      fs::create_directories(folder / name);
    } else {
      fs::create_directories((folder / name).parent_path());
      writeBytes(folder / name, bytes);
    }
  }
}

class Faults : public ::testing::Test {
 protected:
  ChildResult cli(const std::vector<std::string>& args, ChildOptions options = {}) {
    if (options.folder.empty()) options.folder = dir.path();
    ChildResult result = runChild(DRELVIK_CLI_PATH, args, options);
    EXPECT_FALSE(result.hung) << "drelvik-cli did not finish within " << options.timeout.count()
                              << " s";
    EXPECT_EQ(result.signal, 0) << result.err;
    return result;
  }
  ChildResult cli(const std::vector<std::string>& args, const fs::path& where) {
    ChildOptions options;
    options.folder = where;
    return cli(args, options);
  }
  fs::path folder(const std::string& name) {
    const fs::path path = dir.path() / name;
    fs::create_directories(path);
    return path;
  }
  TempDir dir;
};

}  // namespace drelvik::testing
