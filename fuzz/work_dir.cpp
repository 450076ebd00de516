// The work folder and its POSIX input and output.
#include "fuzz/work_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_check.hpp"

namespace drelvik::fuzz {

WorkDir::WorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp != nullptr ? tmp : "/tmp");
  std::string pattern = base + "/drelvik-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a work folder in " + base);
  path_ = pattern;
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

WorkDir& workDir() {
  static WorkDir dir;
  return dir;
}

void writeInput(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create the input file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) fail("cannot write the input file");
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
}

Bytes readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("an output file is missing: " + path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail("cannot size an output file");
  Bytes bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  for (ssize_t got;
       done < bytes.size() && (got = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;) {
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (done != bytes.size()) fail("short read of an output file");
  return bytes;
}

void expectFilesAndClear(const std::string& inputName, const std::vector<std::string>& outputs) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(workDir().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected = outputs;
  expected.push_back(inputName);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  if (names != expected) {
    std::string listed;
    for (const std::string& name : names) listed += " " + name;
    fail("unexpected files in the work folder:" + listed);
  }
  for (const std::string& name : expected) ::unlink(workDir().file(name).c_str());
}

}  // namespace drelvik::fuzz
