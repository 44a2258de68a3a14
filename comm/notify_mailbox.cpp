/*
 * Passes calls from other threads to the owner thread through a queue of pointers to Call records
 * that live on the senders' stacks. A sender stays blocked until its record is marked done, by
 * Dispatch with the handler's result or by Detach with the initial 0, so a queued pointer stays
 * valid while it is in use. One mutex guards the queue, the detached flag and the records'
 * outcome.
 */
#include "comm/notify_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vornel {

NotifyMailbox::NotifyMailbox(Handler handler)
    : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

NotifyMailbox::~NotifyMailbox() {
  Detach();
  close(eventFd_);
}

intptr_t NotifyMailbox::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
  // Queueing here would deadlock: the owner would wait for a Dispatch that only it can run.
  if (std::this_thread::get_id() == owner_) {
    return detached() ? 0 : handler_(message, wParam, lParam);
  }
  Call call{message, wParam, lParam};
  std::unique_lock lock(mutex_);
  if (detached_) return 0;
  queue_.push_back(&call);
  const uint64_t one = 1;
  // A full counter still leaves the descriptor readable, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
  doneCv_.wait(lock, [&] { return call.done; });
  return call.result;
}

void NotifyMailbox::Dispatch() {
  uint64_t count = 0;
  // Cleared before the queue is drained, so a call queued later makes the descriptor readable
  // again; at worst an extra Dispatch finds the queue empty.
  [[maybe_unused]] ssize_t n = read(eventFd_, &count, sizeof count);
  for (;;) {
    Call* call = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (detached_ || queue_.empty()) return;
      call = queue_.front();
      queue_.pop_front();
    }
    const intptr_t result = handler_(call->message, call->wParam, call->lParam);
    {
      std::lock_guard lock(mutex_);
      call->result = result;
      call->done = true;
    }
    doneCv_.notify_all();
  }
}

void NotifyMailbox::Detach() {
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
    for (Call* call : queue_) call->done = true;
    queue_.clear();
  }
  doneCv_.notify_all();
}

bool NotifyMailbox::detached() const {
  std::lock_guard lock(mutex_);
  return detached_;
}

}  // namespace vornel
