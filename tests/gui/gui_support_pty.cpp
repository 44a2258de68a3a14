// The helpers that play a pack on a pseudo-terminal: Linux only.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "platform/sim_announce.h"
#include "tests/gui/gui_support.h"

namespace vornel::test {

void AnnounceDirGuard::Announce(const std::string& ptyPath, const std::string& name) {
  ASSERT_EQ(vornel::Announce(path(), ptyPath, name), name);
}

PtyPack::PtyPack() : pty_(std::make_unique<PtyPair>()) {}

void PtyPack::Service() {
  if (pty_->master() < 0) return;
  uint8_t buffer[512];
  for (;;) {
    pollfd pfd{pty_->master(), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
    const ssize_t n = read(pty_->master(), buffer, sizeof buffer);
    if (n <= 0) break;
    pending_.insert(pending_.end(), buffer, buffer + n);
  }
  // Requests are found by their fixed length behind a start marker.
  std::size_t at = 0;
  while (pending_.size() - at >= kStatusRequestSize) {
    if (pending_[at] != kMarkerLead || pending_[at + 1] != kStartTail) {
      ++stray_;
      ++at;
      continue;
    }
    StatusRequest request{};
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(at), kStatusRequestSize,
                request.begin());
    at += kStatusRequestSize;
    requests_.push_back(request);
    if (echoing) pty_->Write(std::vector<uint8_t>(request.begin(), request.end()));
    if (answering) {
      const StatusReply reply = BuildStatusReply(replyId.value_or(request[2]), status);
      pty_->Write(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace vornel::test
