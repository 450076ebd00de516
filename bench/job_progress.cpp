// What the run's progress costs: the same flash run with progress and without, in turns,
// ROUNDS times each; prints the median of each and their ratio.
//
//   drelvik-bench-progress INPUT OUTPUT [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log_sink.hpp"
#include "core/run/run_job.hpp"

namespace {

class NoLog final : public drelvik::LogSink {
 public:
  void clear() override {}
  void appendLine(std::string_view /*line*/) override {}
  void catchUp() override {}
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: drelvik-bench-progress INPUT OUTPUT [ROUNDS]\n", stderr);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  std::vector<double> with;
  std::vector<double> without;
  std::uint64_t calls = 0;
  for (int round = 0; round < 2 * rounds; ++round) {
    const bool progress = round % 2 == 1;
    drelvik::RunJob job;
    job.request = {argv[1], argv[2], drelvik::ProcessMode::Flash};
    if (progress) job.progress = [&calls](std::uint64_t, std::uint64_t) { ++calls; };
    NoLog log;
    const auto start = std::chrono::steady_clock::now();
    const drelvik::RunResult result = drelvik::runJob(job, log);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (result.exitStatus() != 0) {
      std::fprintf(stderr, "the run failed: %s\n", result.error().value_or("").c_str());
      return 1;
    }
    (progress ? with : without).push_back(took.count());
  }
  const double a = median(without);
  const double b = median(with);
  std::printf("without progress %.3f s, with %.3f s (median of %d), ratio %.4f, %.1f calls a run\n",
              a, b, rounds, b / a, static_cast<double>(calls) / rounds);
  return 0;
}
