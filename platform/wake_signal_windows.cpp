#include "platform/wake_signal.h"

#include <windows.h>

#include <system_error>

namespace vornel {

namespace {

HANDLE EventOf(int waitable) {
  return LongToHandle(waitable);
}

}  // namespace

WakeSignal::WakeSignal() {
  // Manual reset: it stays set until the owner clears it, whoever else waited on it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
  waitable_ = HandleToLong(event);
}

WakeSignal::~WakeSignal() {
  CloseHandle(EventOf(waitable_));
}

void WakeSignal::Raise() {
  SetEvent(EventOf(waitable_));
}

void WakeSignal::Clear() {
  ResetEvent(EventOf(waitable_));
}

}  // namespace vornel
