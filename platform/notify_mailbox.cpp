#include "platform/notify_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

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

void NotifyMailbox::Wake() {
  const uint64_t one = 1;
  // A full counter still leaves the descriptor readable, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
}

intptr_t NotifyMailbox::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (std::this_thread::get_id() == owner_) {
    return detached() || !handler_ ? 0 : handler_(message, wParam, lParam);
  }
  Call call{message, wParam, lParam};
  std::unique_lock lock(mutex_);
  if (detached_) return 0;
  queue_.push_back({&call, {}});
  Wake();
  doneCv_.wait(lock, [&] { return call.done; });
  return call.result;
}

bool NotifyMailbox::Post(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!detached_) {
      queue_.push_back({nullptr, std::move(callback)});
      Wake();
      return true;
    }
  }
  // Dropped outside the lock: what the callback holds may take locks of its own as it goes.
  callback = nullptr;
  return false;
}

void NotifyMailbox::Dispatch() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = read(eventFd_, &count, sizeof count);
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      if (detached_ || queue_.empty()) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    if (entry.callback) {
      entry.callback();
      continue;
    }
    Call* call = entry.call;
    const intptr_t result = handler_ ? handler_(call->message, call->wParam, call->lParam) : 0;
    {
      std::lock_guard lock(mutex_);
      call->result = result;
      call->done = true;
    }
    doneCv_.notify_all();
  }
}

void NotifyMailbox::Detach() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
    for (Entry& entry : queue_) {
      if (entry.call != nullptr) {
        entry.call->done = true;
      } else {
        dropped.push_back(std::move(entry.callback));
      }
    }
    queue_.clear();
  }
  doneCv_.notify_all();
}

bool NotifyMailbox::detached() const {
  std::lock_guard lock(mutex_);
  return detached_;
}

}  // namespace vornel
