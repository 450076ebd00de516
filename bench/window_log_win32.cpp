// Runs the Win32 window once on a file, as a user pressing Process would, and prints the run's
// time until the log is painted, the peak working set and the lines in the log.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <chrono>
#include <cstdio>

#include "ui/win32/log_view.hpp"
#include "ui/win32/main_form.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drelvik-bench-window INPUT OUTPUT\n");
    return 2;
  }
  drelvik::win32::TForm1 form;
  ShowWindow(form.handle(), SW_SHOW);
  form.processPendingMessages();
  SetWindowTextW(form.Edit1, argv[1]);
  SetWindowTextW(form.Edit4, argv[2]);
  const auto start = std::chrono::steady_clock::now();
  SendMessageW(form.Button1, BM_CLICK, 0, 0);
  // The run works on a thread of its own; its lines come to the window as they are written.
  while (form.running()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    form.processPendingMessages();
  }
  UpdateWindow(form.Memo1);  // the log painted at its end
  form.processPendingMessages();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("%.3f %llu %llu\n", seconds.count(),
              static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024),
              static_cast<unsigned long long>(drelvik::win32::logLineCount(form.Memo1)));
  return 0;
}
