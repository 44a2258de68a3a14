#include "platform/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vornel {

WakeSignal::WakeSignal() : waitable_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (waitable_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeSignal::~WakeSignal() {
  close(waitable_);
}

void WakeSignal::Raise() {
  const uint64_t one = 1;
  // A full counter still leaves the descriptor readable, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = write(waitable_, &one, sizeof one);
}

void WakeSignal::Clear() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = read(waitable_, &count, sizeof count);
}

}  // namespace vornel
