#include "platform/notify_mailbox.h"

#include <vector>

namespace vornel {

NotifyMailbox::NotifyMailbox(Handler handler)
    : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {}

NotifyMailbox::~NotifyMailbox() {
  Detach();
}

intptr_t NotifyMailbox::Send(unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (std::this_thread::get_id() == owner_) {
    return detached() || !handler_ ? 0 : handler_(message, wParam, lParam);
  }
  Call call{message, wParam, lParam};
  std::unique_lock lock(mutex_);
  if (detached_) return 0;
  queue_.push_back({&call, {}});
  wake_.Raise();
  doneCv_.wait(lock, [&] { return call.done; });
  return call.result;
}

bool NotifyMailbox::Post(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!detached_) {
      queue_.push_back({nullptr, std::move(callback)});
      wake_.Raise();
      return true;
    }
  }
  // Dropped outside the lock: what the callback holds may take locks of its own as it goes.
  callback = nullptr;
  return false;
}

void NotifyMailbox::Dispatch() {
  wake_.Clear();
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
