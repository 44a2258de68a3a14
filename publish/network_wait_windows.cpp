// Winsock 2 before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/error_text.h"
#include "publish/network_wait.h"

namespace vornel::publish {

namespace {

// TCP_MAXRT of the Windows SDK's ws2ipdef.h (seconds), which mingw-w64's headers lack.
constexpr int kTcpMaxRt = 5;

std::string Failed(const char* call, unsigned long code) {
  return std::string(call) + " failed (system error " + std::to_string(code) + ")";
}

}  // namespace

struct NetworkWait::Handles {
  HANDLE wake = nullptr;                     // an auto-reset event: set until a wait takes it
  WSAEVENT socketEvent = WSA_INVALID_EVENT;  // set by Winsock for the socket's events
  int connectError = 0;                      // of the last wait
};

NetworkWait::NetworkWait() = default;

NetworkWait::~NetworkWait() {
  if (!handles_) return;
  CloseHandle(handles_->wake);
  WSACloseEvent(handles_->socketEvent);
}

std::string NetworkWait::Open() {
  auto handles = std::make_unique<Handles>();
  handles->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (handles->wake == nullptr) return Failed("CreateEvent", GetLastError());
  handles->socketEvent = WSACreateEvent();
  if (handles->socketEvent == WSA_INVALID_EVENT) {
    const int error = WSAGetLastError();
    CloseHandle(handles->wake);
    return Failed("WSACreateEvent", static_cast<unsigned long>(error));
  }
  handles_ = std::move(handles);
  return {};
}

void NetworkWait::Wake() {
  if (handles_) SetEvent(handles_->wake);
}

namespace {

// Whether the socket is readable (or writable, or failed to connect) now; select() tells
// states, where the events of WSAEventSelect are edges. `failed` gets a failed connection
// attempt's cause. libmosquitto does not want to write while it connects: the failure is
// looked for whatever is wanted.
bool ReadyNow(SOCKET s, bool wantWrite, int* failed) {
  fd_set readable;
  fd_set writable;
  fd_set broken;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&broken);
  FD_SET(s, &readable);
  FD_SET(s, &broken);  // where a failed non-blocking connect shows
  if (wantWrite) FD_SET(s, &writable);
  timeval now{0, 0};
  if (select(0, &readable, &writable, &broken, &now) <= 0) return false;
  if (FD_ISSET(s, &broken)) {
    int error = 0;
    int size = sizeof error;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    *failed = error;
  }
  return true;
}

}  // namespace

NetworkWait::Woken NetworkWait::Wait(int socket, bool wantWrite, int timeoutMs) {
  handles_->connectError = 0;
  HANDLE waitOn[2] = {handles_->wake, handles_->socketEvent};
  DWORD count = 1;
  // libmosquitto keeps the socket as an int; Winsock's handles fit in one.
  const auto s = static_cast<SOCKET>(static_cast<unsigned>(socket));
  if (socket >= 0) {
    // Events from here on set the event object; what is already so, select() sees.
    WSAResetEvent(handles_->socketEvent);
    const long events = FD_READ | FD_CLOSE | FD_CONNECT | (wantWrite ? FD_WRITE : 0);
    if (WSAEventSelect(s, handles_->socketEvent, events) == 0) count = 2;
  }
  DWORD woken = WAIT_TIMEOUT;
  if (count == 2 && ReadyNow(s, wantWrite, &handles_->connectError)) {
    woken =
        WaitForSingleObject(handles_->wake, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1;
  } else {
    woken = WaitForMultipleObjects(count, waitOn, FALSE, static_cast<DWORD>(timeoutMs));
    if (woken == WAIT_OBJECT_0 + 1) ReadyNow(s, wantWrite, &handles_->connectError);
  }
  // Selecting leaves the socket non-blocking, as libmosquitto keeps it anyway.
  if (count == 2) WSAEventSelect(s, nullptr, 0);
  if (woken == WAIT_OBJECT_0) return Woken::kWake;
  if (woken == WAIT_OBJECT_0 + 1) return Woken::kSocket;
  return Woken::kTimeout;
}

int NetworkWait::connectError() const {
  return handles_ ? handles_->connectError : 0;
}

bool LimitUnacknowledged(int socket, std::chrono::milliseconds limit) {
  // Whole seconds only: rounded up, so that the limit is never shorter than asked.
  const auto seconds = static_cast<DWORD>(std::max<long long>(1, (limit.count() + 999) / 1000));
  return setsockopt(static_cast<SOCKET>(static_cast<unsigned>(socket)), IPPROTO_TCP, kTcpMaxRt,
                    reinterpret_cast<const char*>(&seconds), sizeof seconds) == 0;
}

void ShutDownSocket(int socket) {
  shutdown(static_cast<SOCKET>(static_cast<unsigned>(socket)), SD_BOTH);
}

std::string ErrnoText(int code) {
  // Winsock's codes start at WSABASEERR; below it errno is the C library's.
  if (code < WSABASEERR) return std::strerror(code);
  return SystemErrorText(code);
}

void YieldToPollCycle() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace vornel::publish
