// A hand-off from worker threads to the thread that owns a receiver.
//
// Send() queues a call, wakes the owner through a WakeSignal (an eventfd, or an event
// object on Windows) and waits until the owner has run the handler, then returns the
// handler's result. Post() queues a callback and returns at once: the worker hands back a
// result or an event and goes on. The owner watches fd() (a QSocketNotifier in a window,
// poll() or WaitForMultipleObjects in a plain loop) and calls
// Dispatch(), which runs sends and posts in the order they were queued. No lock is held
// while a handler or a callback runs, so either may take locks that the workers use.
//
// When the receiver goes away it calls Detach(): waiting and later sends return 0 at
// once, as a message to a window that no longer exists, and posted callbacks, queued or
// later, are dropped without running. Both sides share the mailbox through a
// shared_ptr, so neither outlives the other's memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/wake_signal.h"

namespace vornel {

class NotifyMailbox {
 public:
  using Handler = std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)>;

  // Called on the owner's thread; that thread is the one that must call Dispatch().
  // Without a handler (a mailbox for posts only) a send returns 0.
  explicit NotifyMailbox(Handler handler = {});
  ~NotifyMailbox();
  NotifyMailbox(const NotifyMailbox&) = delete;
  NotifyMailbox& operator=(const NotifyMailbox&) = delete;

  // Ready while calls or callbacks are waiting: a descriptor to poll, or on Windows an
  // event handle's value.
  int fd() const { return wake_.waitable(); }

  // From any thread. On the owner's own thread the handler runs at once.
  intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam);

  // From any thread, the owner's included: queues the callback for Dispatch and never
  // waits, never runs it at once. False when the mailbox is detached (it is dropped).
  bool Post(std::function<void()> callback);

  // Owner's thread: runs every waiting call and callback in order. A callback must not
  // destroy the mailbox it runs from (its owner keeps it for as long as it dispatches).
  void Dispatch();

  // Owner's thread: drops waiting calls and callbacks and every later one (sends return 0).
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
  // A waiting Send (call) or a Post (callback).
  struct Entry {
    Call* call = nullptr;
    std::function<void()> callback;
  };

  Handler handler_;
  std::thread::id owner_;
  WakeSignal wake_;
  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  std::deque<Entry> queue_;
  bool detached_ = false;
};

}  // namespace vornel
