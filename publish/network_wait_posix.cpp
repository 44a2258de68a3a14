#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "publish/network_wait.h"

namespace vornel::publish {

struct NetworkWait::Handles {
  int wakeFd = -1;  // an eventfd: a counter that reads as readable until taken
};

NetworkWait::NetworkWait() = default;

NetworkWait::~NetworkWait() {
  if (handles_ && handles_->wakeFd >= 0) close(handles_->wakeFd);
}

std::string NetworkWait::Open() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return std::string("eventfd: ") + std::strerror(error);
  }
  handles_ = std::make_unique<Handles>(Handles{fd});
  return {};
}

void NetworkWait::Wake() {
  if (!handles_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(handles_->wakeFd, &one, sizeof one);
}

NetworkWait::Woken NetworkWait::Wait(int socket, bool wantWrite, int timeoutMs) {
  // A negative descriptor is skipped by poll().
  pollfd fds[2] = {{handles_ ? handles_->wakeFd : -1, POLLIN, 0},
                   {socket, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return Woken::kTimeout;
  if (fds[0].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(fds[0].fd, &count, sizeof count);
    return Woken::kWake;
  }
  return fds[1].revents != 0 ? Woken::kSocket : Woken::kTimeout;
}

int NetworkWait::connectError() const {
  // A failed attempt reads as readable and writable here: libmosquitto meets its error.
  return 0;
}

bool LimitUnacknowledged(int socket, std::chrono::milliseconds limit) {
  const auto ms = static_cast<unsigned>(limit.count());
  return setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) == 0;
}

void ShutDownSocket(int socket) {
  shutdown(socket, SHUT_RDWR);
}

std::string ErrnoText(int code) {
  return std::strerror(code);
}

void YieldToPollCycle() {
  // A batch thread woken by a poll tick does not preempt the cycle, and runs when a core
  // is free or at the scheduler's next tick.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
}

}  // namespace vornel::publish
