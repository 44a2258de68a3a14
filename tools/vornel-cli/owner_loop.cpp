/*
 * Keeps the loop's two lists, watched objects and timers, and runs their handlers; the waiting
 * itself is done by each system's RunOnce(), which limits its wait with Sleep() and hands ready
 * objects to RunReady(). RunTimers() is a separate step for the loop's caller to take after a
 * wait. A handler may change either list while it runs, so it is copied out before the call and no
 * iterator is used afterwards.
 */
#include "tools/vornel-cli/owner_loop.h"

#include <algorithm>

namespace vornel::cli {

void OwnerLoop::Watch(int waitable, std::function<void()> ready) {
  Unwatch(waitable);
  watched_.push_back({waitable, std::move(ready)});
}

void OwnerLoop::Unwatch(int waitable) {
  std::erase_if(watched_, [waitable](const auto& w) { return w.first == waitable; });
}

void OwnerLoop::SetTimer(const void* key, std::chrono::nanoseconds after, bool repeat,
                         std::function<void()> fire) {
  KillTimer(key);
  timers_.push_back(
      {key, Clock::now() + after, repeat ? after : Clock::duration::zero(), std::move(fire)});
}

void OwnerLoop::KillTimer(const void* key) {
  std::erase_if(timers_, [key](const Timer& t) { return t.key == key; });
}

std::optional<OwnerLoop::Clock::duration> OwnerLoop::Sleep() const {
  if (timers_.empty()) return std::nullopt;
  Clock::time_point due = timers_.front().due;
  for (const Timer& t : timers_) due = std::min(due, t.due);
  // An overdue timer gives zero instead of a negative wait, so the wait returns at once.
  return std::max(Clock::duration::zero(), due - Clock::now());
}

void OwnerLoop::RunReady(int waitable) {
  const auto it = std::find_if(watched_.begin(), watched_.end(),
                               [waitable](const auto& w) { return w.first == waitable; });
  if (it == watched_.end()) return;
  const std::function<void()> ready = it->second;  // it may unwatch itself
  ready();
}

void OwnerLoop::RunTimers() {
  const Clock::time_point now = Clock::now();
  // Keys are collected first and looked up again below, since a handler that adds or removes
  // timers moves the elements of timers_.
  std::vector<const void*> due;
  for (const Timer& t : timers_) {
    if (t.due <= now) due.push_back(t.key);
  }
  for (const void* key : due) {
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [key](const Timer& t) { return t.key == key; });
    if (it == timers_.end() || it->due > now) continue;  // killed or set again meanwhile
    const std::function<void()> fire = it->fire;  // it may set or kill itself
    // The timer is moved on or removed before fire() runs, so a timer the handler sets under the
    // same key survives. With a period of 500 ms, due at 1000 and now at 2200, due becomes 2500:
    // one call, same phase.
    if (it->every > Clock::duration::zero()) {
      while (it->due <= now) it->due += it->every;
    } else {
      timers_.erase(it);
    }
    fire();
  }
}

}  // namespace vornel::cli
