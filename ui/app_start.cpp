// The program's start-up: the application object, the window and its message loop.
#include "app_start.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "core/base/version.hpp"
#include "core/files/file_io.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/main_form.hpp"
#include "ui/start_command.hpp"

// The icons live in the window's static library, whose resource registration a
// linker would drop unless something refers to it.
static void initIconResources() { Q_INIT_RESOURCE(drelvik); }

namespace drelvik {
namespace {

QStringList argumentList(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Prints a command's answer; returns the exit status.
int answerOnTerminal(const StartCommand& command) {
  if (command.kind == StartCommand::Kind::UsageError) {
    std::cerr << "drelvik: " << command.text.toLocal8Bit().constData() << '\n'
              << startUsageHint("drelvik") << '\n';
    return 2;
  }
  std::cout << command.text.toLocal8Bit().constData() << std::flush;
  return 0;
}

}  // namespace

StartCommand parseStartCommand(const QStringList& arguments) {
  std::vector<std::string> afterName;
  for (qsizetype i = 1; i < arguments.size(); ++i) afterName.push_back(arguments[i].toStdString());
  const StartArguments start = parseStartArguments(afterName);

  StartCommand command;
  switch (start.kind) {
    case StartArguments::Kind::Help: {
      const QString program =
          arguments.isEmpty() ? QStringLiteral("drelvik") : QFileInfo(arguments.front()).fileName();
      command.kind = StartCommand::Kind::Help;
      command.text = QString::fromStdString(
          startHelpText(program.toStdString(),
                        "Drelvik takes apart BABE flash and loader files in its window.\n"
                        "Qt's own options (-platform NAME, -style NAME, ...) are taken too.\n"));
      break;
    }
    case StartArguments::Kind::Version:
      command.kind = StartCommand::Kind::Version;
      command.text = QString::fromStdString(startVersionText());
      break;
    case StartArguments::Kind::UsageError:
      command.kind = StartCommand::Kind::UsageError;
      command.text = QString::fromStdString(start.error);
      break;
    case StartArguments::Kind::Window:
      // As the file dialog would give it: a full path, whether or not the file exists.
      if (start.file) {
        command.file = QDir::toNativeSeparators(
            QFileInfo(QString::fromStdString(*start.file)).absoluteFilePath());
      }
      break;
  }
  return command;
}

std::string missingDisplayMessage(int argc, const char* const* argv,
                                  const std::function<const char*(const char*)>& environment) {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
  const auto isSet = [&environment](const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
  };
  if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) return {};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "-platform" || argument == "--platform") return {};
  }
  return "drelvik: No display found: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window "
         "cannot be shown.\nStart Drelvik in a desktop session, or on a machine without one "
         "under a virtual display: xvfb-run drelvik\n(drelvik-cli does the same work without a "
         "window.)";
#else
  (void)argc;
  (void)argv;
  (void)environment;
  return {};
#endif
}

QIcon applicationIcon() {
  initIconResources();
  QIcon icon;
  for (const int size : {16, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/drelvik-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void configureApplication() {
  // The display name stays the application name by default; setting it would
  // make Qt append " — Drelvik" to the window's caption.
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  // Wayland and the desktop pair the window with drelvik.desktop by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("drelvik"));
  QApplication::setWindowIcon(applicationIcon());
}

int runDrelvik(int argc, char** argv) {
  // --help and --version answer on the terminal, with or without a display.
  if (const auto early = parseStartCommand(argumentList(argc, argv)).kind;
      early == StartCommand::Kind::Help || early == StartCommand::Kind::Version) {
    // The help's usage line names the program through the application object.
    QCoreApplication application(argc, argv);
    return answerOnTerminal(parseStartCommand(QCoreApplication::arguments()));
  }

  const std::string noDisplay =
      missingDisplayMessage(argc, argv, [](const char* name) { return std::getenv(name); });
  if (!noDisplay.empty()) {
    std::cerr << noDisplay << '\n';
    return 1;
  }

  QApplication application(argc, argv);
  configureApplication();
  // A run ended by Ctrl+C in the terminal or a closed session leaves no
  // temporary file.
  removeTemporariesOnInterrupt();
  // Qt's own options are gone from the arguments now.
  const StartCommand command = parseStartCommand(QCoreApplication::arguments());
  if (command.kind != StartCommand::Kind::Window) return answerOnTerminal(command);

  QtFileDialogs dialogs;
  TForm1 Form1(dialogs);
  if (command.file) Form1.inputFileChosen(*command.file);
  Form1.show();
  return QApplication::exec();
}

}  // namespace drelvik
