// What both windows do with an error that leaves one of their handlers: the error box's text.
#pragma once

#include <exception>
#include <string>

#include "core/base/run_error.hpp"

namespace drelvik {

// Runs `handler`. An error that leaves it ends it there, and `show` gets the text the error
// box shows for it; no exception goes on into the toolkit, and the window goes on.
template <typename Handler, typename Show>
void runShowingErrors(Handler&& handler, Show&& show) {
  try {
    handler();
  } catch (...) {
    show(errorMessage(std::current_exception()));
  }
}

}  // namespace drelvik
