// A synchronous hand-off from a worker thread to the thread that owns a receiver.
//
// Send() queues a call, wakes the owner through an eventfd and waits until the owner
// has run the handler, then returns the handler's result. The owner watches fd() (a
// QSocketNotifier in a window, poll() in a plain loop) and calls Dispatch(). No lock is
// held while the handler runs, so the handler may take locks that the sender uses.
//
// When the receiver goes away it calls Detach(): waiting and later sends return 0 at
// once, as a message to a window that no longer exists. Both sides share the mailbox
// through a shared_ptr, so neither outlives the other's memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vornel {

class NotifyMailbox {
 public:
  using Handler = std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)>;

  // Called on the owner's thread; that thread is the one that must call Dispatch().
  explicit NotifyMailbox(Handler handler);
  ~NotifyMailbox();
  NotifyMailbox(const NotifyMailbox&) = delete;
  NotifyMailbox& operator=(const NotifyMailbox&) = delete;

  // Readable while calls are waiting.
  int fd() const { return eventFd_; }

  // From any thread. On the owner's own thread the handler runs at once.
  intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam);

  // Owner's thread: runs every waiting call in order.
  void Dispatch();

  // Owner's thread: drops waiting calls and every later one (they return 0).
  void Detach();
  bool detached() const;

 private:
  struct Call {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
    bool done = false;
  };

  Handler handler_;
  std::thread::id owner_;
  int eventFd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  std::deque<Call*> queue_;
  bool detached_ = false;
};

}  // namespace vornel
