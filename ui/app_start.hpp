// The program's start-up: the application object, the window and its message loop.
#pragma once

#include <QIcon>
#include <functional>
#include <string>

namespace drelvik {

// Why no window can be opened here (Linux without a display), or empty when
// one can. `environment` looks up a variable, nullptr when unset.
std::string missingDisplayMessage(int argc, const char* const* argv,
                                  const std::function<const char*(const char*)>& environment);

// The program's icon in all its sizes.
QIcon applicationIcon();

// The application object's name ("Drelvik"), icon and desktop entry name.
void configureApplication();

// Runs the program until its window is closed; returns the exit status.
int runDrelvik(int argc, char** argv);

}  // namespace drelvik
