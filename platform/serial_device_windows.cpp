// SerialDevice on a Windows COM port: the DCB for the line, overlapped I/O throughout, and
// WaitCommEvent(EV_RXCHAR) beside an event object for the wait that Wake() cuts short.
#include <windows.h>

#include <algorithm>

#include "platform/error_text.h"
#include "platform/serial_device.h"
#include "platform/wide_text.h"

namespace vornel {

namespace {

constexpr DWORD kQueueSize = 50000;
// A wait that fails while the device is still there pauses this long before the caller
// tries again, so a port in a bad state cannot make a thread spin.
constexpr DWORD kFailedWaitPauseMs = 100;
constexpr DWORD kPendingReadLimitMs = 1000;

int LastError() {
  return static_cast<int>(GetLastError());
}

// The codes a COM port gives once its device is gone: an adapter pulled, a driver unloaded.
bool MeansGone(int code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

BYTE ParityOf(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kEven:
      return EVENPARITY;
    case Parity::kNone:
      break;
  }
  return NOPARITY;
}

BYTE StopBitsOf(StopBits stop) {
  switch (stop) {
    case StopBits::kOneAndHalf:
      return ONE5STOPBITS;
    case StopBits::kTwo:
      return TWOSTOPBITS;
    case StopBits::kOne:
      break;
  }
  return ONESTOPBIT;
}

// One overlapped operation's block with its own manual-reset event.
struct Overlapped {
  Overlapped() { block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (block.hEvent != nullptr) CloseHandle(block.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  OVERLAPPED* Fresh() {
    HANDLE event = block.hEvent;
    block = OVERLAPPED{};
    block.hEvent = event;
    ResetEvent(event);
    return &block;
  }

  OVERLAPPED block{};
};

// A mark that this session's programs see while one of them has the port open, as flock()
// is on Linux. Drivers refuse a second opening themselves, but not every driver does, and
// Wine does not for a port it maps to a Unix device. Null with ERROR_ACCESS_DENIED (what a
// driver gives) when another program holds the mark.
HANDLE TakePortMark(const std::string& path) {
  // Port names are case-blind: com5 is COM5.
  std::wstring port = WideFromUtf8(path.substr(path.find_last_of('\\') + 1));
  CharUpperW(port.data());
  const std::wstring name = L"Local\\Vornel.port." + port;
  HANDLE mark = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mark != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mark);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return mark;
}

class ComDevice final : public SerialDevice {
 public:
  ComDevice(HANDLE port, HANDLE wake, HANDLE mark) : port_(port), wake_(wake), mark_(mark) {}
  ~ComDevice() override { Close(); }
  ComDevice(const ComDevice&) = delete;
  ComDevice& operator=(const ComDevice&) = delete;

  bool Ready() const {
    return waitOv_.block.hEvent != nullptr && readOv_.block.hEvent != nullptr &&
           writeOv_.block.hEvent != nullptr;
  }

  SystemError Configure(const LineSettings& settings) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_, &dcb)) return {"GetCommState", LastError()};
    if (settings.baudRate) dcb.BaudRate = *settings.baudRate;
    if (settings.dataBits) dcb.ByteSize = static_cast<BYTE>(*settings.dataBits);
    if (settings.parity) {
      dcb.Parity = ParityOf(*settings.parity);
      dcb.fParity = *settings.parity != Parity::kNone;
    }
    if (settings.stopBits) dcb.StopBits = StopBitsOf(*settings.stopBits);
    dcb.fBinary = TRUE;
    // Raw bytes both ways: no XON/XOFF, no replaced or dropped characters, no modem lines
    // that hold the line up; CTS handshaking stays as the port had it.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port_, &dcb)) return {"SetCommState", LastError()};
    // Reads return at once with what is there; writes time out on their own wait.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port_, &timeouts)) return {"SetCommTimeouts", LastError()};
    if (!SetCommMask(port_, EV_RXCHAR)) return {"SetCommMask", LastError()};
    // A port without modem lines (a pty under Wine, some adapters) refuses these.
    EscapeCommFunction(port_, SETDTR);
    EscapeCommFunction(port_, SETRTS);
    return {};
  }

  void Purge() override {
    PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  }

  void SetDtr(bool on) override { EscapeCommFunction(port_, on ? SETDTR : CLRDTR); }

  WaitResult WaitEvent() override { return WaitForBytes(INFINITE); }

  void WaitForWake() override { WaitForSingleObject(wake_, INFINITE); }

  // Manual reset and never cleared: once woken, every later wait ends at once.
  void Wake() override { SetEvent(wake_); }

  int BytesWaiting() override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_, &errors, &status)) return 0;
    return static_cast<int>(std::min<DWORD>(status.cbInQue, 0x7fffffff));
  }

  ReadOutcome Read(uint8_t* buffer, int count) override {
    ReadOutcome out;
    if (ReadOnce(buffer, count, out) || out.gone || count <= 0) return out;
    // Nothing there yet: give the bytes up to a second to come, as a pending read would.
    if (WaitForBytes(kPendingReadLimitMs) == WaitResult::kReceived) {
      out.error = {};
      ReadOnce(buffer, count, out);
    }
    return out;
  }

  bool Write(const uint8_t* bytes, int count, std::chrono::milliseconds limit) override {
    if (count < 0 || (count > 0 && bytes == nullptr)) return false;
    if (count == 0) return true;
    OVERLAPPED* ov = writeOv_.Fresh();
    DWORD written = 0;
    if (!WriteFile(port_, bytes, static_cast<DWORD>(count), &written, ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      const auto ms = std::clamp<long long>(limit.count(), 0, 0x7ffffffe);
      if (WaitForSingleObject(ov->hEvent, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        // The bytes not written by now are given up on.
        CancelIoEx(port_, ov);
      }
      if (!GetOverlappedResult(port_, ov, &written, TRUE)) return false;
    }
    return written == static_cast<DWORD>(count);
  }

  void Close() override {
    if (port_ != INVALID_HANDLE_VALUE) {
      CloseHandle(port_);
      port_ = INVALID_HANDLE_VALUE;
    }
    if (wake_ != nullptr) {
      CloseHandle(wake_);
      wake_ = nullptr;
    }
    if (mark_ != nullptr) {
      CloseHandle(mark_);
      mark_ = nullptr;
    }
  }

 private:
  // Waits up to timeout for the driver to tell of received bytes, the device to go, or
  // Wake().
  WaitResult WaitForBytes(DWORD timeout) {
    if (WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) return WaitResult::kNoEvent;
    OVERLAPPED* ov = waitOv_.Fresh();
    eventMask_ = 0;
    if (!WaitCommEvent(port_, &eventMask_, ov)) {
      const int error = LastError();
      if (error != ERROR_IO_PENDING) return AfterFailedWait(error);
      const HANDLE handles[2] = {ov->hEvent, wake_};
      const DWORD which = WaitForMultipleObjects(2, handles, FALSE, timeout);
      if (which != WAIT_OBJECT_0) CancelIoEx(port_, ov);
      DWORD unused = 0;
      const bool done = GetOverlappedResult(port_, ov, &unused, TRUE);
      if (which != WAIT_OBJECT_0) return WaitResult::kNoEvent;
      if (!done) return AfterFailedWait(LastError());
    }
    // Bytes that came in just before the device went are still read first.
    return (eventMask_ & EV_RXCHAR) != 0 || BytesWaiting() > 0 ? WaitResult::kReceived
                                                                  : WaitResult::kNoEvent;
  }

  // Wine ends every wait that would have to wait with ERROR_OPERATION_ABORTED on a port it
  // maps to a pty: there this pause between looks is how the bytes are found.
  WaitResult AfterFailedWait(int error) {
    DWORD errors = 0;
    COMSTAT status{};
    if (MeansGone(error) || !ClearCommError(port_, &errors, &status)) return WaitResult::kGone;
    if (status.cbInQue > 0) return WaitResult::kReceived;
    WaitForSingleObject(wake_, kFailedWaitPauseMs);
    return WaitResult::kNoEvent;
  }

  // True when bytes were read. Sets out.error on a failure and out.gone when the device
  // went away.
  bool ReadOnce(uint8_t* buffer, int count, ReadOutcome& out) {
    OVERLAPPED* ov = readOv_.Fresh();
    DWORD n = 0;
    bool ok = ReadFile(port_, buffer, static_cast<DWORD>(std::max(count, 0)), &n, ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(port_, ov, &n, TRUE);
    if (!ok) {
      const int error = LastError();
      out.error = {"ReadFile", error};
      out.gone = MeansGone(error);
      return false;
    }
    out.count = static_cast<int>(n);
    return n > 0;
  }

  HANDLE port_;
  HANDLE wake_;
  HANDLE mark_;
  Overlapped waitOv_;
  Overlapped readOv_;
  Overlapped writeOv_;
  DWORD eventMask_ = 0;  // written by a pending WaitCommEvent
};

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, OpenError* error) {
  HANDLE mark = TakePortMark(path);
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE wake = nullptr;
  int code = 0;
  if (mark == nullptr) {
    code = LastError();
    // No sharing: a second opening fails with access denied, whoever holds the port.
  } else if (port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
             port == INVALID_HANDLE_VALUE) {
    code = LastError();
  } else if (GetFileType(port) != FILE_TYPE_CHAR) {
    code = ERROR_BAD_DEVICE;
  } else if (!SetupComm(port, kQueueSize, kQueueSize)) {
    code = LastError();
  } else if (wake = CreateEventW(nullptr, TRUE, FALSE, nullptr); wake == nullptr) {
    code = LastError();
  } else {
    auto device = std::make_unique<ComDevice>(port, wake, mark);
    if (device->Ready()) return device;
    code = LastError();
    if (error) *error = {code, SystemErrorText(code)};
    return nullptr;
  }
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  if (mark != nullptr) CloseHandle(mark);
  if (error) *error = {code, code == ERROR_BAD_DEVICE ? "not a serial port" : SystemErrorText(code)};
  return nullptr;
}

}  // namespace vornel
