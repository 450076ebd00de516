// drelvik.exe: the native Windows window.
#include "ui/win32/command_line.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  return drelvik::win32::startDrelvik(showCommand);
}
