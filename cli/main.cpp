// drelvik-cli's entry point.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_app.hpp"
#include "core/files/file_io.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
// _isatty and _fileno.
#include <io.h>

#include "core/format/utf16.hpp"

// The arguments as UTF-16 from the system, so that every file name survives.
int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    std::cerr << "drelvik-cli: cannot read the command line\n";
    return 2;
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(drelvik::toUtf8(wide[i]));
  LocalFree(wide);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  // The console shows the UTF-8 lines as such; its code page belongs to the console,
  // not to this program, so it is given back at the end.
  const UINT consoleCodePage = GetConsoleOutputCP();
  if (consoleCodePage != 0) SetConsoleOutputCP(CP_UTF8);
  std::ios::sync_with_stdio(false);
  const int status =
      drelvik::runCli(count, argv.data(), std::cout, std::cerr, _isatty(_fileno(stderr)) != 0);
  std::cout.flush();
  std::cerr.flush();
  if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
  return status;
}
#else
#include <unistd.h>

int main(int argc, char** argv) {
  drelvik::removeTemporariesOnInterrupt();
  std::ios::sync_with_stdio(false);
  return drelvik::runCli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
#endif
