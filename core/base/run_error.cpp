// The text the user is shown for an error that ended a run.
#include "core/base/run_error.hpp"

#include <utility>

namespace drelvik {

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

std::string errorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& exception) {
    return errorBoxText(exception.what());
  } catch (...) {
    return errorBoxText("Unknown error");
  }
}

}  // namespace drelvik
