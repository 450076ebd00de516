// The text the user is shown for an error that ended a run.
#include "core/base/run_error.hpp"

namespace drelvik {

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

}  // namespace drelvik
