// The receiving end of a port's messages, as a window or the command-line loop has it:
// a mailbox whose handler records each message and runs on the test's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "comm/messages.h"
#include "comm/mycomm.h"
#include "platform/notify_mailbox.h"
#include "tests/support/wait_ready.h"

namespace vornel::test {

struct Message {
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::thread::id thread;
};

class Receiver {
 public:
  Receiver()
      : mailbox(std::make_shared<NotifyMailbox>(
            [this](unsigned message, uintptr_t wParam, intptr_t lParam) {
              return Handle(message, wParam, lParam);
            })) {}

  // Take every queued byte on WM_COMM_READ into `received`.
  bool takeOnRead = true;
  // Release and delete the object on WM_COMM_CLOSE, as the main dialog does.
  bool deleteOnClose = true;
  // Runs after the recording, inside the handler.
  std::function<void(const Message&)> onMessage;

  std::vector<Message> messages;
  std::vector<uint8_t> received;
  std::shared_ptr<NotifyMailbox> mailbox;

  int Count(unsigned message) const {
    int n = 0;
    for (const Message& m : messages) n += m.message == message ? 1 : 0;
    return n;
  }

  std::vector<uintptr_t> ReadCounts() const {
    std::vector<uintptr_t> counts;
    for (const Message& m : messages) {
      if (m.message == WM_COMM_READ) counts.push_back(m.wParam);
    }
    return counts;
  }

  // Dispatches messages until done() holds or the limit passed; gives done().
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return done();
      if (test::WaitReady(mailbox->fd(), static_cast<int>(std::min<long long>(left, 50)))) {
        mailbox->Dispatch();
      }
    }
    return true;
  }

  // Dispatches whatever comes during the given time.
  void PumpFor(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
  }

 private:
  intptr_t Handle(unsigned message, uintptr_t wParam, intptr_t lParam) {
    messages.push_back({message, wParam, lParam, std::this_thread::get_id()});
    auto* comm = reinterpret_cast<CMycomm*>(lParam);
    if (message == WM_COMM_READ && takeOnRead) {
      uint8_t chunk[CMycomm::kMaxBurst];
      for (int n; (n = comm->TakeBytes(chunk, CMycomm::kMaxBurst)) > 0;) {
        received.insert(received.end(), chunk, chunk + n);
      }
    }
    if (onMessage) onMessage(messages.back());
    if (message == WM_COMM_CLOSE && deleteOnClose) {
      comm->ReleaseHandles();
      delete comm;
    }
    return 0;
  }
};

// Bytes that tell their position, so order and loss show.
inline std::vector<uint8_t> Pattern(std::size_t count, unsigned seed = 0) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

}  // namespace vornel::test
