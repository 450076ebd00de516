// drelvik.exe: the native Windows window.
#include "ui/win32/main_form.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  return drelvik::win32::runDrelvik(showCommand);
}
