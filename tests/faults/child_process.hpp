// Runs drelvik-cli as a child process under chosen conditions (folder, environment,
// address-space limit) and captures what it prints; a child that hangs is killed.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.hpp"

namespace drelvik::testing {

struct ChildOptions {
  std::filesystem::path folder;                 // working folder; stdout and stderr are kept there too
  std::vector<std::string> environment;         // NAME=value entries added to (or replacing) the parent's
  std::optional<rlim_t> addressSpaceLimit;      // RLIMIT_AS for the child, in bytes
  std::chrono::seconds timeout{30};
};

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  bool hung = false;  // killed after the timeout
  std::string out;
  std::string err;
};

inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const ChildOptions& options) {
  const std::string outPath = (options.folder / ".child-stdout").string();
  const std::string errPath = (options.folder / ".child-stderr").string();

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const std::string& added : options.environment) {
      replaced = replaced || text.substr(0, text.find('=') + 1) == added.substr(0, added.find('=') + 1);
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
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    if (options.addressSpaceLimit) {
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  ChildResult result;
  if (child < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      result.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

}  // namespace drelvik::testing
