/*
 * Carries bytes between a serial device and the receiver of its messages. OpenPort configures the
 * device and starts a reader thread, which puts each burst into a fixed-size queue under
 * m_queueLock and announces it with WM_COMM_READ; TakeBytes drains that queue from the front under
 * the same lock. Writes go straight to the device. ShutDown clears m_bPortOpen and wakes the
 * reader, which sends WM_COMM_CLOSE as its last act.
 */
#include "comm/mycomm.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/serial_device.h"
#include "platform/trace.h"
#include "protocol/baud_table.h"

namespace vornel {

namespace {

constexpr std::chrono::milliseconds kWriteLimit{1000};
constexpr std::chrono::milliseconds kShutDownPause{500};

template <typename T>
struct Row {
  std::string_view text;
  T value;
};

// The rows are matched exactly, case and spaces included.
constexpr std::array<Row<Parity>, 3> kParityRows{
    {{"None", Parity::kNone}, {"Even", Parity::kEven}, {"Odd", Parity::kOdd}}};
constexpr std::array<Row<int>, 2> kDataBitRows{{{"7 Bit", 7}, {"8 Bit", 8}}};
constexpr std::array<Row<StopBits>, 3> kStopBitRows{
    {{"1 Bit", StopBits::kOne}, {"1.5 Bit", StopBits::kOneAndHalf}, {"2 Bit", StopBits::kTwo}}};

template <typename T, std::size_t N>
std::optional<T> Lookup(const std::array<Row<T>, N>& rows, const std::string& text) {
  for (const Row<T>& row : rows) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace

CMycomm::CMycomm(std::string port, std::string baud, std::string parity, std::string dataBits,
                 std::string stopBits)
    : m_strPort(std::move(port)),
      m_strBaud(std::move(baud)),
      m_strParity(std::move(parity)),
      m_strDataBits(std::move(dataBits)),
      m_strStopBits(std::move(stopBits)),
      m_queueBytes(kQueueCapacity, 0) {}

// OpenPort finds m_hPort already set and skips opening by name, so the port name can stay empty.
CMycomm::CMycomm(std::unique_ptr<SerialDevice> device, std::string baud, std::string parity,
                 std::string dataBits, std::string stopBits)
    : CMycomm(std::string(), std::move(baud), std::move(parity), std::move(dataBits),
              std::move(stopBits)) {
  m_hPort = std::move(device);
}

CMycomm::~CMycomm() {
  if (m_bPortOpen.load()) ShutDown();
  if (!m_reader.joinable()) return;
  // Deleted from the WM_COMM_CLOSE handler: the reader waits in that send for us to
  // return, so joining would never end; it touches nothing of ours any more.
  if (m_closeSent.load() && !m_hNotifyWnd->detached()) {
    m_reader.detach();
  } else {
    // The receiver went away first: its detached mailbox no longer holds the reader.
    m_reader.join();
  }
}

bool CMycomm::OpenPort(std::shared_ptr<NotifyMailbox> notifyWnd) {
  m_lastError.clear();
  m_lastErrorCode = 0;
  // The second test still holds after ShutDown, since only the destructor joins or detaches the
  // reader: an object that was opened cannot be opened again.
  if (m_bPortOpen.load() || m_reader.joinable()) {
    m_lastError = "the port object was opened before";
    return false;
  }
  if (!notifyWnd) {
    m_lastError = "no receiver for the port's messages";
    return false;
  }
  m_hNotifyWnd = std::move(notifyWnd);
  if (!m_hPort) {
    OpenError error;
    m_hPort = OpenSerialDevice(m_strPort, &error);
    if (!m_hPort) {
      m_lastError = error.text;
      m_lastErrorCode = error.code;
      return false;
    }
  }
  // Set before the steps below: ApplySettings returns at once while the flag is false, and a
  // reader started then would leave its loop immediately.
  m_bPortOpen.store(true);
  ApplySettings();
  try {
    m_reader = std::thread(&CMycomm::ReaderThreadProc, this);
  } catch (const std::system_error& e) {
    m_bPortOpen.store(false);
    m_hPort.reset();
    m_lastError = e.code().message();
    m_lastErrorCode = e.code().value();
    return false;
  }
  m_hPort->SetDtr(true);
  return true;
}

void CMycomm::ApplySettings() {
  if (!m_bPortOpen.load()) return;
  LineSettings settings;
  settings.baudRate = BaudRateForText(m_strBaud);
  // Text that matches no row reaches Configure as nullopt.
  settings.parity = Lookup(kParityRows, m_strParity);
  settings.dataBits = Lookup(kDataBitRows, m_strDataBits);
  settings.stopBits = Lookup(kStopBitRows, m_strStopBits);
  m_hPort->Purge();
  // The port stays open as it is; the developer learns why the settings did not take.
  if (const SystemError error = m_hPort->Configure(settings)) {
    DebugTraceError("Serial port settings not applied: ", error.call, error.code);
  }
}

bool CMycomm::WriteBytes(const uint8_t* bytes, int count) {
  if (!m_hPort) return false;
  return m_hPort->Write(bytes, count, kWriteLimit);
}

int CMycomm::TakeBytes(uint8_t* buffer, int length) {
  // A refused length or a null buffer gives -1, which callers can tell from the 0 of an empty
  // queue.
  if (length < 1 || length > kMaxBurst || buffer == nullptr) return -1;
  std::lock_guard lock(m_queueLock);
  if (m_nQueued == 0) {
    buffer[0] = 0;
    return 0;
  }
  if (length < m_nQueued) {
    std::memcpy(buffer, m_queueBytes.data(), static_cast<size_t>(length));
    // With 10 bytes queued and length 4, the first 4 are copied out and the other 6 move to the
    // front, so the oldest byte stays at index 0.
    std::memmove(m_queueBytes.data(), m_queueBytes.data() + length,
                 static_cast<size_t>(m_nQueued - length));
    m_nQueued -= length;
    return length;
  }
  const int taken = m_nQueued;
  std::memcpy(buffer, m_queueBytes.data(), static_cast<size_t>(taken));
  std::fill(m_queueBytes.begin(), m_queueBytes.end(), uint8_t{0});
  m_nQueued = 0;
  return taken;
}

void CMycomm::ShutDown() {
  // The exchange lets only the first call through. The flag is false before Wake, so the woken
  // reader sees it and leaves its loop.
  if (!m_bPortOpen.exchange(false) || !m_hPort) return;
  m_hPort->Wake();
  m_hPort->SetDtr(false);
  m_hPort->Purge();
  std::this_thread::sleep_for(kShutDownPause);
}

// The reader uses the device through a plain reference until just before it sends WM_COMM_CLOSE,
// so the device must outlive that point. Afterwards WriteBytes returns false.
void CMycomm::ReleaseHandles() {
  m_hPort.reset();
}

// A full queue keeps its old bytes and drops the new ones: with room for 10 and 16 arriving, the
// first 10 are stored and 6 are added to m_droppedBytes. Returns the total now queued, not the
// number added.
int CMycomm::AppendToQueue(const uint8_t* bytes, int count) {
  std::lock_guard lock(m_queueLock);
  const int room = kQueueCapacity - m_nQueued;
  const int kept = std::min(count, room);
  if (kept > 0) {
    std::memcpy(m_queueBytes.data() + m_nQueued, bytes, static_cast<size_t>(kept));
    m_nQueued += kept;
  }
  if (count > kept) {
    m_droppedBytes.fetch_add(static_cast<uint64_t>(count - kept), std::memory_order_relaxed);
  }
  return m_nQueued;
}

void CMycomm::ReaderThreadProc() {
  // Own references: the object may be gone by the time the last send returns.
  const std::shared_ptr<NotifyMailbox> notify = m_hNotifyWnd;
  SerialDevice& port = *m_hPort;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  std::vector<uint8_t> buf(kMaxBurst);
  bool lost = false;
  bool lossReported = false;

  while (m_bPortOpen.load()) {
    std::fill(buf.begin(), buf.end(), uint8_t{0});
    if (lost) {
      if (!lossReported) {
        lossReported = true;
        DebugTrace("Serial port lost: the device went away\n");
        notify->Send(WM_COMM_LOST, 0, self);
      }
      // Nothing more will come from a device that went away: sleep until ShutDown.
      port.WaitForWake();
      continue;
    }
    const WaitResult event = port.WaitEvent();
    if (event == WaitResult::kGone) {
      lost = true;
      continue;
    }
    if (event != WaitResult::kReceived) continue;
    const int waiting = port.BytesWaiting();
    if (waiting == 0) continue;

    // Never more than buf holds; bytes beyond kMaxBurst are left for a later pass.
    const int planned = std::min(waiting, kMaxBurst);
    int readSoFar = 0;
    int lastRead = 0;
    do {
      const ReadOutcome outcome = port.Read(buf.data() + readSoFar, planned - readSoFar);
      if (outcome.failed()) {
        DebugTrace("Error in ReadFile\n");
        DebugTraceError("  ", outcome.error.call, outcome.error.code);
      }
      // Once set, lost stays set. Bytes read before the device went away are still queued and
      // announced below; the next pass reports the loss.
      lost = lost || outcome.gone;
      lastRead = outcome.count;
      readSoFar += lastRead;
    } while (lastRead != 0 && readSoFar < planned);

    const int queued = AppendToQueue(buf.data(), readSoFar);
    notify->Send(WM_COMM_READ, static_cast<uintptr_t>(queued), self);
  }

  port.Purge();
  // Must precede the send: a destructor run from the WM_COMM_CLOSE handler reads this flag to
  // choose detach over a join that would never end.
  m_closeSent.store(true);
  notify->Send(WM_COMM_CLOSE, 0, self);
}

}  // namespace vornel
