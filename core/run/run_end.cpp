// One way to end a run.
#include "core/run/run_end.hpp"

#include <exception>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include "core/base/run_error.hpp"
#include "core/run/exit_status.hpp"
#include "core/run/process.hpp"

namespace drelvik {

// Turns whatever runProcess does into a RunEnd: an outcome is mapped to an exit status, an
// exception to a text and a status, while RunStopped and a forced unwind are thrown on. The
// overload for a ready request wraps it in a callable and ends up here.
RunEnd runToEnd(const std::function<ProcessRequest()>& takeRequest, LogSink& log,
                const RunOptions& options, bool strict) {
  RunEnd end;
  try {
    end.exitStatus = exit_status::of(runProcess(takeRequest, log, options));
  } catch (const RunStopped&) {
    // Caught ahead of the catch-all, which would turn the stop into an ordinary error text.
    throw;
  } catch (const UsageError& error) {
    end.error = errorBoxText(error.what());
    end.exitStatus = exit_status::kUsage;
    return end;
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: it goes on unwinding
#endif
  } catch (...) {
    end.error = errorMessage(std::current_exception());
    end.exitStatus = exit_status::kNoOutput;
    return end;
  }
  // Only kWritten is raised, so a failed run keeps its own status.
  if (strict && end.exitStatus == exit_status::kWritten && options.report != nullptr &&
      options.report->blockEvents > 0) {
    end.exitStatus = exit_status::kDamaged;
  }
  return end;
}

RunEnd runToEnd(const ProcessRequest& request, LogSink& log, const RunOptions& options,
                bool strict) {
  return runToEnd([&request] { return request; }, log, options, strict);
}

}  // namespace drelvik
