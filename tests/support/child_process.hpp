// Runs a program (drelvik-cli, for the end-to-end and fault tests) as a child process
// under chosen conditions (folder, environment, resource limits, another user, another
// stdout, a /dev of its own) and captures what it prints; a child that hangs is killed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace drelvik::testing {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildOptions {
  std::filesystem::path folder;          // working folder; stdout and stderr are kept there too
  std::vector<std::string> environment;  // NAME=value entries added to (or replacing) the parent's
  std::optional<rlim_t> addressSpaceLimit;  // RLIMIT_AS for the child, in bytes
  std::chrono::seconds timeout{30};
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE for the child, in bytes
  std::optional<uid_t> user;            // run as this user and group id (the parent must be root)
  int stdinDescriptor = -1;             // the child's stdin when >= 0 (else /dev/null)
  int stdoutDescriptor = -1;            // the child's stdout when >= 0 (then not captured)
  bool closeStdout = false;             // the child starts with no stdout at all
  // The child sees a /dev of its own (a tmpfs in a private mount namespace holding only
  // null, zero, urandom and the std* links), so that whatever it does at a /dev path
  // never reaches the machine's. Where that is refused it exits with kNoPrivateDev and
  // says why on stderr.
  bool privateDev = false;
};

inline constexpr int kNoPrivateDev = 125;

namespace detail {

// Async-signal-safe: called between fork and exec.
inline void failPrivateDev(const char* step) {
  const int error = errno;
  const char prefix[] = "private /dev: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, step, std::strlen(step));
  const char* reason = std::strerror(error);
  (void)!::write(2, ": ", 2);
  (void)!::write(2, reason, std::strlen(reason));
  (void)!::write(2, "\n", 1);
  ::_exit(kNoPrivateDev);
}

inline void enterPrivateDev() {
  if (::unshare(CLONE_NEWNS) != 0) failPrivateDev("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    failPrivateDev("making mounts private");
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k,mode=0755") != 0) failPrivateDev("mount");
  struct Node {
    const char* path;
    unsigned minor;
  };
  for (const Node node : {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/urandom", 9}}) {
    if (::mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)) != 0) failPrivateDev("mknod");
  }
  if (::symlink("/proc/self/fd/0", "/dev/stdin") != 0 ||
      ::symlink("/proc/self/fd/1", "/dev/stdout") != 0 ||
      ::symlink("/proc/self/fd/2", "/dev/stderr") != 0 ||
      ::symlink("/proc/self/fd", "/dev/fd") != 0) {
    failPrivateDev("symlink");
  }
}

}  // namespace detail

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  bool hung = false;  // killed after the timeout
  std::string out;
  std::string err;
};

// A child started by startChild(); finish() waits for it (or kills it at the timeout).
class RunningChild {
 public:
  RunningChild(pid_t pid, ChildOptions options, std::string outPath, std::string errPath)
      : pid_(pid),
        options_(std::move(options)),
        outPath_(std::move(outPath)),
        errPath_(std::move(errPath)) {}
  RunningChild(RunningChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        options_(std::move(other.options_)),
        outPath_(std::move(other.outPath_)),
        errPath_(std::move(other.errPath_)) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  RunningChild& operator=(RunningChild&&) = delete;
  ~RunningChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  // Whether the child has ended (it is then reaped by finish()).
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  ChildResult finish() {
    ChildResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        result.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp(outPath_);
    result.err = slurp(errPath_);
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
    return result;
  }

 private:
  pid_t pid_;
  ChildOptions options_;
  std::string outPath_;
  std::string errPath_;
};

inline RunningChild startChild(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options) {
  const std::string outPath = (options.folder / ".child-stdout").string();
  const std::string errPath = (options.folder / ".child-stderr").string();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& added : options.environment) {
      replaced =
          replaced || text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
    }
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string folder = options.folder.string();

  // Only async-signal-safe calls between fork and exec.
  const pid_t child = ::fork();
  if (child == 0) {
    const int in =
        options.stdinDescriptor >= 0 ? options.stdinDescriptor : ::open("/dev/null", O_RDONLY);
    const int out = options.stdoutDescriptor >= 0 || options.closeStdout
                        ? options.stdoutDescriptor
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    if (options.closeStdout) {
      ::close(1);
    } else if (out < 0 || ::dup2(out, 1) < 0) {
      ::_exit(127);
    }
    if (options.privateDev) detail::enterPrivateDev();
    if (options.addressSpaceLimit) {
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                         ::setuid(*options.user) != 0)) {
      ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return RunningChild(child, options, outPath, errPath);
}

inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options) {
  RunningChild child = startChild(program, args, options);
  return child.finish();
}

// Runs `program` in `folder`, stdin from /dev/null, with nothing else changed.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& folder) {
  ChildOptions options;
  options.folder = folder;
  return runChild(program, args, options);
}

}  // namespace drelvik::testing
