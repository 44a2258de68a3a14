// poll() on the watched descriptors and a signalfd for the stop signals.
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/stop_signals.h"
#include "platform/unique_fd.h"
#include "tools/vornel-cli/owner_loop.h"

namespace vornel::cli {

struct OwnerLoop::Stop {
  UniqueFd signals;
};

OwnerLoop::OwnerLoop() : stop_(std::make_unique<Stop>()) {}
OwnerLoop::~OwnerLoop() = default;

std::string OwnerLoop::Start() {
  // Blocked before any thread exists, so every thread inherits the block and every
  // interrupt reaches the descriptor instead of killing the process mid-shutdown.
  BlockStopSignals();
  // A closed output pipe shows as a failed write, so the link still gets shut down.
  std::signal(SIGPIPE, SIG_IGN);
  stop_->signals = OpenStopSignalFd();
  if (stop_->signals.get() < 0) return std::string("signalfd: ") + std::strerror(errno);
  return {};
}

OwnerLoop::Turn OwnerLoop::RunOnce(std::string* error) {
  std::vector<pollfd> fds{{stop_->signals.get(), POLLIN, 0}};
  for (const auto& w : watched_) fds.push_back({w.first, POLLIN, 0});
  std::optional<timespec> sleep;
  if (const std::optional<Clock::duration> left = Sleep()) {
    const auto ns = std::chrono::ceil<std::chrono::nanoseconds>(*left).count();
    sleep = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  if (ppoll(fds.data(), fds.size(), sleep ? &*sleep : nullptr, nullptr) < 0) {
    if (errno == EINTR) return Turn::kRan;
    if (error) *error = std::string("poll: ") + std::strerror(errno);
    return Turn::kFailed;
  }
  if (fds[0].revents != 0) {
    TakeStopSignals(stop_->signals.get());
    return Turn::kStopAsked;
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) RunReady(fds[i].fd);
  }
  return Turn::kRan;
}

}  // namespace vornel::cli
