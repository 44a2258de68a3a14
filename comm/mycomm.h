// One opening of one serial port: line settings, writes, and a reader thread that
// queues received bytes and hands them to the receiver through a NotifyMailbox.
//
// Life of an object: construct, OpenPort, any number of WriteBytes and one TakeBytes
// per WM_COMM_READ, ShutDown; the reader thread then leaves its loop and sends
// WM_COMM_CLOSE, in whose handler the receiver calls ReleaseHandles and deletes the
// object. A receiver that goes away with the port still open detaches its mailbox
// first and then deletes the object: the destructor shuts the link down and waits for
// the reader, which can no longer block on the detached mailbox.
//
// Threads: every member function is called on the receiver's thread. The reader thread
// shares only the receive queue (under its lock), the device and the open flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/messages.h"
#include "platform/notify_mailbox.h"

namespace vornel {

class SerialDevice;

class CMycomm {
 public:
  static constexpr int kQueueCapacity = 100000;
  static constexpr int kMaxBurst = 50000;

  // port: device path; baud, parity, dataBits, stopBits: texts of the setting tables
  // ("19200", "None", "8 Bit", "1 Bit"). A text that matches no row leaves the
  // port's own setting. Opens nothing.
  CMycomm(std::string port, std::string baud, std::string parity, std::string dataBits,
          std::string stopBits);
  // The same on a device that is already open; OpenPort then takes it instead of
  // opening a path. Lets tests drive the reader with a device of their own.
  CMycomm(std::unique_ptr<SerialDevice> device, std::string baud, std::string parity,
          std::string dataBits, std::string stopBits);
  virtual ~CMycomm();
  CMycomm(const CMycomm&) = delete;
  CMycomm& operator=(const CMycomm&) = delete;

  // Opens and configures the port, starts the reader thread and raises DTR. On false
  // nothing stays open and no thread runs; LastError() says why.
  bool OpenPort(std::shared_ptr<NotifyMailbox> notifyWnd);

  // True when the write completed within 1000 ms, whatever count was written.
  bool WriteBytes(const uint8_t* bytes, int count);

  // Copies up to length queued bytes (oldest first) into buffer and removes them.
  // 0 for an empty queue (buffer[0] is then set to 0), -1 for a length outside 1..50000.
  int TakeBytes(uint8_t* buffer, int length);

  // Ends the link: clears the open flag, wakes the reader, drops DTR, purges, pauses
  // 500 ms. Handles stay open. Does nothing when the link is not open.
  void ShutDown();

  // Closes the device and the wake descriptor.
  void ReleaseHandles();

  // Why the last OpenPort failed, in the system's words.
  const std::string& LastError() const { return m_lastError; }
  // The errno behind LastError(), or 0 when the failure was not the system's.
  int LastErrorCode() const { return m_lastErrorCode; }

  // Received bytes the reader dropped because the queue was full, since construction.
  // The reader adds to it; any thread may read it.
  uint64_t DroppedBytes() const { return m_droppedBytes.load(std::memory_order_relaxed); }

 private:
  void ApplySettings();
  void ReaderThreadProc();
  // Appends a burst under the lock, dropping and counting what does not fit; gives the
  // new count.
  int AppendToQueue(const uint8_t* bytes, int count);

  std::unique_ptr<SerialDevice> m_hPort;
  std::shared_ptr<NotifyMailbox> m_hNotifyWnd;
  std::atomic<bool> m_bPortOpen{false};
  std::string m_strPort;
  std::string m_strBaud;
  std::string m_strParity;
  std::string m_strDataBits;
  std::string m_strStopBits;
  std::vector<uint8_t> m_queueBytes;
  int m_nQueued = 0;
  std::mutex m_queueLock;
  std::thread m_reader;
  // Set by the reader just before it sends WM_COMM_CLOSE; from then on it touches
  // nothing of the object.
  std::atomic<bool> m_closeSent{false};
  std::atomic<uint64_t> m_droppedBytes{0};
  std::string m_lastError;
  int m_lastErrorCode = 0;
};

}  // namespace vornel
