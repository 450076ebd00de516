// The window during a run held at its reads, for the screenshot of a run in progress: the
// run of a file made in a folder of its own is let through until its bar has moved, then
// held; "held-run LEFT TOP WIDTH HEIGHT" (the window's frame on the screen) is printed, and a
// line on standard input cancels the run and closes the window.
//
//   held_run_window.exe
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/held_runs.hpp"
#include "tests/support/read_gate.hpp"
#include "ui/win32/main_form.hpp"
// The progress bar's messages; after windows.h, which it builds on.
#include <commctrl.h>

namespace {

using drelvik::win32::TForm1;

constexpr DWORD kBound = 120000;

struct Held {
  TForm1* form;
  drelvik::testing::ReadGate* gate;
};

// A line on standard input: the window is closed, and the run's reads go on once it has
// asked for the cancel, while it waits.
DWORD WINAPI closeOnInput(void* context) {
  const Held held = *static_cast<Held*>(context);
  std::string line;
  std::getline(std::cin, line);
  PostMessageW(held.form->handle(), WM_CLOSE, 0, 0);
  const DWORD start = GetTickCount();
  while (!held.form->cancelRequested() && GetTickCount() - start < kBound) Sleep(1);
  held.gate->open();
  return 0;
}

}  // namespace

int wmain() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("drelvik-held-run-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path input = folder / "fw.mbn";
  {
    const drelvik::testing::Bytes bytes = drelvik::testing::heldRunInput(false);
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  int status = 1;
  {
    TForm1 form;
    form.endProgramOnClose();
    ShowWindow(form.handle(), SW_SHOW);
    UpdateWindow(form.handle());
    SetWindowTextW(form.Edit1, input.wstring().c_str());
    SetWindowTextW(form.Edit4, (input.wstring() + L".raw").c_str());
    drelvik::testing::ReadGate gate;
    SendMessageW(form.Button1, BM_CLICK, 0, 0);
    gate.waitForReads(1);
    // A read let through each time the bar is looked at, until it has moved.
    const DWORD start = GetTickCount();
    while (SendMessageW(form.ProgressBar1, PBM_GETPOS, 0, 0) == 0 &&
           GetTickCount() - start < kBound) {
      gate.letThrough();
      // The bar is looked at every twentieth of a second, the messages handled in between.
      const DWORD asked = GetTickCount();
      for (DWORD now = asked; now - asked < 50; now = GetTickCount()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50 - (now - asked), QS_ALLINPUT);
        form.processPendingMessages();
      }
    }
    RECT frame = {};
    GetWindowRect(form.handle(), &frame);
    std::printf("held-run %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    std::fflush(stdout);
    Held held{&form, &gate};
    const HANDLE reader = CreateThread(nullptr, 0, closeOnInput, &held, 0, nullptr);
    status = drelvik::win32::runMessageLoop(form);
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  }
  std::filesystem::remove_all(folder);
  return status;
}
