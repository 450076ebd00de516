// Where a run's outputs go (files, standard output or nowhere), and how the
// files written are noted in the run's report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/run_report.hpp"
#include "core/base/run_types.hpp"
#include "core/files/file_io.hpp"

namespace drelvik {

// Where a run's outputs go.
enum class OutputTarget {
  Files,           // the output paths, as always
  None,            // nothing is written (a map of the file)
  StandardOutput,  // Flash: the image goes to standard output
};

// How far a run has got: the bytes of the input read so far and the input's
// size, which is 0 while it is not known (an input that reads forward, a pipe,
// learns it only at its end: the bytes read are all there is to show). Called
// now and then (every ProgressTicker::kStep bytes of input, and as often while
// the text formats are written out); it may throw to end the run, whose
// outputs then go as on any error.
using ProgressHook = std::function<void(std::uint64_t read, std::uint64_t size)>;

// How a run is done, beyond the request itself.
struct RunOptions {
  RunReport* report = nullptr;  // filled when given
  // The input is the process's standard input, read forward; the request's
  // input path only names it ("-").
  bool standardInput = false;
  OutputTarget target = OutputTarget::Files;
  ImageFormat format = ImageFormat::Raw;       // Flash: what the output holds
  std::uint16_t elfMachine = 0;                // ELF: the e_machine field (0: none)
  ByteOrder elfByteOrder = ByteOrder::Little;  // ELF: the header's and tables' byte order
  ProgressHook progress;                       // none by default
  // The run's picture's SVG file ("-": standard output), none when empty: told
  // apart from the input and the outputs here; the run's job writes it.
  std::string picturePath;
  // Called once every output is complete, before the first is put in place
  // (not at all when the run ends before); it may throw to end the run, whose
  // outputs then go as on any error.
  std::function<void()> beforePlacing;
};

// Calls a run's progress hook, if it has one, every kStep bytes of input.
class ProgressTicker {
 public:
  static constexpr std::uint64_t kStep = std::uint64_t{4} << 20U;

  ProgressTicker(const ProgressHook& hook, std::uint64_t size)
      : hook_(hook ? &hook : nullptr), size_(size) {}

  // The input has been read up to `read`.
  void at(std::uint64_t read) {
    if (hook_ != nullptr && read >= next_) tick(read);
  }
  // The first figure at or beyond which at() calls the hook.
  std::uint64_t nextCall() const { return hook_ != nullptr ? next_ : UINT64_MAX; }
  // Work that reads nothing goes on (an image written out): every 16th call
  // passes the last figure on again.
  void beat() {
    if (hook_ != nullptr && ++beats_ % 16 == 0) (*hook_)(last_, size_);
  }

 private:
  void tick(std::uint64_t read) {
    next_ = read + kStep;
    last_ = read;
    (*hook_)(read, size_);
  }

  const ProgressHook* hook_;
  std::uint64_t size_;
  std::uint64_t next_ = 0;
  std::uint64_t last_ = 0;
  std::uint64_t beats_ = 0;
};

// Raises UsageError when a file the run would write is the input (the picture;
// any output when the input is a pipe or a FIFO, which the run would wait on
// for ever while it holds it open for writing itself) or another of its
// outputs (the picture, the loader's two parts), as the system tells files
// apart: links, "..", repeated separators, /dev/stdout against standard output
// and /dev/stdin against standard input are seen through. An output may be an
// input that is read at positions: it is read and closed before any output is
// put in place.
void checkFilesApart(const ProcessRequest& request, const RunOptions& options);

// Where one output of the run goes, as `options` says.
OutputFile openOutput(const RunOptions& options, const std::string& path);

// Notes a written output of `bytes` bytes in the report, if there is one.
void noteOutput(const RunOptions& options, const std::string& path, std::uint64_t bytes);

}  // namespace drelvik
