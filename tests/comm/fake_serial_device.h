// A scripted serial device: the test decides what the driver holds and how reads go,
// for situations a pseudo-terminal cannot produce (60000 bytes waiting at once, a read
// that brings nothing).
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial_device.h"

namespace vornel::test {

// Keeps the script of a fake serial line in one mutex-guarded struct, with a SerialDevice that
// acts it out. The test holds the line through a shared_ptr and pushes bytes, empty events,
// failing reads or an unplug into it, while the device answers the port's calls from the same
// fields. Changes that can end a wait notify the condition variable. Since the line is shared, a
// test can still look at it after the device is gone.
struct FakeLine {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> driver;  // bytes waiting to be read
  int emptyEvents = 0;         // received-character events with nothing waiting
  int failingReads = 0;        // reads that fail and bring nothing
  int readError = EIO;         // the errno those reads leave
  SystemError configureError;  // what Configure reports
  bool woken = false;
  bool gone = false;
  std::optional<LineSettings> configured;
  bool dtr = false;
  int purges = 0;
  std::vector<uint8_t> written;

  void Push(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex);
    driver.insert(driver.end(), bytes.begin(), bytes.end());
    changed.notify_all();
  }
  void PushEmptyEvent() {
    std::lock_guard lock(mutex);
    ++emptyEvents;
    changed.notify_all();
  }
  // Notifies nobody, as the number counts only at the next Read. Call it before the Push whose
  // read is to fail, or the reader may have taken the bytes already.
  void FailReads(int n) {
    std::lock_guard lock(mutex);
    failingReads = n;
  }
  void Unplug() {
    std::lock_guard lock(mutex);
    gone = true;
    changed.notify_all();
  }
  bool Dtr() {
    std::lock_guard lock(mutex);
    return dtr;
  }
};

class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

  SystemError Configure(const LineSettings& settings) override {
    std::lock_guard lock(line_->mutex);
    line_->configured = settings;
    return line_->configureError;
  }
  void Purge() override {
    std::lock_guard lock(line_->mutex);
    line_->driver.clear();
    ++line_->purges;
  }
  void SetDtr(bool on) override {
    std::lock_guard lock(line_->mutex);
    line_->dtr = on;
  }
  WaitResult WaitEvent() override {
    std::unique_lock lock(line_->mutex);
    line_->changed.wait(lock, [&] {
      return line_->woken || line_->gone || !line_->driver.empty() || line_->emptyEvents > 0;
    });
    // The order of these checks is the rule. A wake wins over waiting bytes, so a shutdown is not
    // held up by data; bytes win over an unplug, so what arrived earlier is still read; an empty
    // event is used up only when nothing else applies.
    if (line_->woken) return WaitResult::kNoEvent;
    if (!line_->driver.empty()) return WaitResult::kReceived;
    if (line_->gone) return WaitResult::kGone;
    --line_->emptyEvents;
    return WaitResult::kReceived;
  }
  void WaitForWake() override {
    std::unique_lock lock(line_->mutex);
    // Nothing resets woken, so a Wake that came before this call still ends it at once.
    line_->changed.wait(lock, [&] { return line_->woken; });
  }
  void Wake() override {
    std::lock_guard lock(line_->mutex);
    line_->woken = true;
    line_->changed.notify_all();
  }
  int BytesWaiting() override {
    std::lock_guard lock(line_->mutex);
    return static_cast<int>(line_->driver.size());
  }
  ReadOutcome Read(uint8_t* buffer, int count) override {
    std::lock_guard lock(line_->mutex);
    // The bytes stay in the driver when a read fails, so the next WaitEvent reports them again and
    // a later pass can deliver them.
    if (line_->failingReads > 0) {
      --line_->failingReads;
      return {0, {"read", line_->readError}, false};
    }
    const int n = std::min(count, static_cast<int>(line_->driver.size()));
    std::copy_n(line_->driver.begin(), n, buffer);
    line_->driver.erase(line_->driver.begin(), line_->driver.begin() + n);
    return {n, {}, false};
  }
  bool Write(const uint8_t* bytes, int count, std::chrono::milliseconds) override {
    std::lock_guard lock(line_->mutex);
    line_->written.insert(line_->written.end(), bytes, bytes + count);
    return true;
  }
  void Close() override {}

 private:
  std::shared_ptr<FakeLine> line_;
};

}  // namespace vornel::test
