// A tiny tmpfs mounted for one test, inside the test process's own mount namespace so
// that nothing is left mounted on the machine whatever happens to the test.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace drelvik::testing {

class SmallDisk {
 public:
  // `size` as the tmpfs option takes it ("64k").
  SmallDisk(const std::filesystem::path& where, const std::string& size) : where_(where) {
    std::filesystem::create_directories(where);
    problem_ = enterPrivateMountNamespace();
    if (!problem_.empty()) return;
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      problem_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& problem() const { return problem_; }

 private:
  static std::string enterPrivateMountNamespace() {
    static const std::string problem = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
      // Keep our mounts from propagating back to the machine's namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + std::strerror(errno);
      }
      return std::string();
    }();
    return problem;
  }

  std::filesystem::path where_;
  bool mounted_ = false;
  std::string problem_;
};

}  // namespace drelvik::testing
