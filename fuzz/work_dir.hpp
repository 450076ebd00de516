// The fuzz target's files: a private folder in memory-backed storage where there is
// one, the input written into it, the outputs read back, and the check that a run left
// exactly its outputs there. Plain POSIX calls, so that nothing of the engine's file
// layer stands between a run and what is checked of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace drelvik::fuzz {

using Bytes = std::vector<std::uint8_t>;

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The one folder of the process, removed at exit.
WorkDir& workDir();

void writeInput(const std::string& path, std::span<const std::uint8_t> bytes);
Bytes readFile(const std::string& path);
// Checks that the work folder holds the input and exactly `outputs` (no temporary
// file left behind), then removes them all.
void expectFilesAndClear(const std::string& inputName, const std::vector<std::string>& outputs);

}  // namespace drelvik::fuzz
