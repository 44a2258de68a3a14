// The one thing an owner's loop waits on to hear that a worker has queued something: an
// eventfd on Linux, an event object on Windows. Raise() from any thread; the owner clears
// it before it looks at what was queued, so a raise after the look is never lost.
#pragma once

#include <cstdint>

namespace vornel {

class WakeSignal {
 public:
  // Throws std::system_error when the system gives none.
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // What the owner waits on: a descriptor, or an event handle's value (handles fit in 32
  // bits, HandleToLong).
  int waitable() const { return waitable_; }
  void Raise();
  void Clear();

 private:
  int waitable_ = -1;
};

}  // namespace vornel
