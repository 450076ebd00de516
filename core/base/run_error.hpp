// The one error type that ends a run, and the text the user is shown for it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drelvik {

// Raised by the file layer ("Cannot open file ...") and for a failed
// allocation ("Out of memory"). Its what() is the user-facing text.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A run that cannot be done as its user asked for it (a choice it cannot take,
// two of its files that are one): what() is the text, which drelvik-cli shows
// as a usage error and the other front ends as they show errors. Raised before
// anything is read or written.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What a front end throws from its log sink or progress hook to stop a run for
// a reason of its own (its log cannot be written, its user interrupted): the
// run's outputs go as on any error, and the exception reaches the front end as
// it was thrown, not as an error of the run.
struct RunStopped {
  virtual ~RunStopped() = default;
};

inline constexpr std::string_view kOutOfMemory = "Out of memory";

// The text as the error box shows it: a full stop is added when the text is not
// empty and its last character's code is above that of the full stop (0x2E).
std::string errorBoxText(std::string_view message);

// The text the user is shown for any error that ended a run or a handler: the
// error box's text of a RunError's or another standard exception's what(), and
// of "Unknown error" for anything else. `error` is not null.
std::string errorMessage(std::exception_ptr error);

}  // namespace drelvik
