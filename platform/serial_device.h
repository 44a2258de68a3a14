// A serial port as the serial link needs it: line settings, a wait for received bytes
// that another thread can cut short, non-blocking reads and time-limited writes.
//
// Threads: one reader thread (WaitEvent, WaitForWake, BytesWaiting, Read) and one
// owner thread (Configure, Write, SetDtr, Purge, Wake) may use a device at the same
// time. Close() only when the reader no longer uses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vornel {

enum class Parity { kNone, kOdd, kEven };
enum class StopBits { kOne, kOneAndHalf, kTwo };

// Fields left empty keep the port's own setting.
struct LineSettings {
  std::optional<uint32_t> baudRate;
  std::optional<Parity> parity;
  std::optional<int> dataBits;  // 5 to 8
  std::optional<StopBits> stopBits;
};

enum class WaitResult {
  kReceived,  // bytes were announced (BytesWaiting may still be 0)
  kNoEvent,   // woken by Wake(), or the wait failed
  kGone,      // the device hung up: unplugged adapter, closed pty master
};

// A failed system call: which call, and the errno it left.
struct SystemError {
  const char* call = "";
  int code = 0;  // 0: no failure

  explicit operator bool() const { return code != 0; }
};

struct ReadOutcome {
  int count = 0;      // bytes placed in the buffer
  SystemError error;  // why the read did not complete at once (EAGAIN: nothing there yet)
  bool gone = false;  // the device hung up

  bool failed() const { return static_cast<bool>(error); }
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Raw 8-bit mode, receiver on, modem lines ignored, no XON/XOFF, reads that return at
  // once; hardware flow control stays as the port had it. Raises DTR and RTS (a pty
  // refuses that, which is not a failure). The first call that failed, if any.
  virtual SystemError Configure(const LineSettings& settings) = 0;
  // Drops what is buffered in both directions.
  virtual void Purge() = 0;
  virtual void SetDtr(bool on) = 0;

  // Blocks until bytes arrive, the device goes away or Wake() is called. Once woken,
  // every later wait returns kNoEvent at once.
  virtual WaitResult WaitEvent() = 0;
  // Blocks until Wake(), ignoring the port (used once the device is gone).
  virtual void WaitForWake() = 0;
  virtual void Wake() = 0;

  // Bytes waiting in the driver; 0 when that cannot be told.
  virtual int BytesWaiting() = 0;
  // Reads up to count bytes. When nothing can be read at once it waits up to one
  // second for bytes (or Wake) and tries once more.
  virtual ReadOutcome Read(uint8_t* buffer, int count) = 0;
  // Writes all bytes within the limit; false on failure or when the limit passed. Bytes
  // not written by then are given up on.
  virtual bool Write(const uint8_t* bytes, int count, std::chrono::milliseconds limit) = 0;

  // Releases the descriptors. Safe to call twice.
  virtual void Close() = 0;
};

struct OpenError {
  int code = 0;      // errno at the failure
  std::string text;  // for the operator, in the system's words
};

// Opens path exclusively (a second opening fails, also for root) as a serial port.
// Null on failure, with error filled in.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, OpenError* error);

}  // namespace vornel
