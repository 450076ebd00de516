// The program's start-up: the application object, the window and its message loop.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

namespace drelvik {

// What drelvik's command line asks for.
struct StartCommand {
  enum class Kind { Window, Help, Version, UsageError };
  Kind kind = Kind::Window;
  // Window: the flash file to start with, made absolute, in native form.
  std::optional<QString> file;
  // Help, Version: the answer for stdout; UsageError: the complaint for stderr.
  QString text;
};

// Reads a command line (the program's name first). Qt's own options are taken
// out by QApplication; where they are still present, only --help and --version
// are to be relied on.
StartCommand parseStartCommand(const QStringList& arguments);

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
