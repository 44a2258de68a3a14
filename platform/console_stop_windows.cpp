#include <windows.h>

#include "platform/console_stop.h"

namespace vornel {

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  SetEvent(stopEvent);
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process as soon as this returns: wait here instead, while the
      // program's loop shuts down and leaves main, which ends the process (or Windows
      // does, a few seconds on).
      Sleep(INFINITE);
      return TRUE;
    default:
      return TRUE;
  }
}

}  // namespace

int OpenConsoleStopEvent() {
  if (stopEvent != nullptr) return HandleToLong(stopEvent);
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) return -1;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return HandleToLong(stopEvent);
}

}  // namespace vornel
