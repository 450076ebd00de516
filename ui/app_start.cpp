// The program's start-up: the application object, the window and its message loop.
#include "app_start.hpp"

#include <QApplication>
#include <QString>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "ui/file_dialogs.hpp"
#include "ui/main_form.hpp"

// The icons live in the window's static library, whose resource registration a
// linker would drop unless something refers to it.
static void initIconResources() { Q_INIT_RESOURCE(drelvik); }

namespace drelvik {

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
  const std::string noDisplay =
      missingDisplayMessage(argc, argv, [](const char* name) { return std::getenv(name); });
  if (!noDisplay.empty()) {
    std::cerr << noDisplay << '\n';
    return 1;
  }

  QApplication application(argc, argv);
  configureApplication();

  QtFileDialogs dialogs;
  TForm1 Form1(dialogs);
  Form1.show();
  return QApplication::exec();
}

}  // namespace drelvik
