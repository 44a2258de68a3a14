// Stop signals come through the descriptor, not as the process's end; a hang-up only
// where it is asked for and not ignored (nohup).
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace vornel {
namespace {

// Sends a signal to this thread, where a blocked one waits for the descriptor.
void Send(int signal) {
  ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(StopSignals, ComeThroughTheDescriptor) {
  const struct {
    const char* name;
    Hangup hangup;
    bool hupIgnored;
    int sent;
    int taken;  // 0: the signal is no stop here
  } rows[] = {
      {"an interrupt", Hangup::kLeft, false, SIGINT, SIGINT},
      {"a stop from the service manager", Hangup::kLeft, false, SIGTERM, SIGTERM},
      {"a hang-up where it stops", Hangup::kStops, false, SIGHUP, SIGHUP},
      {"a hang-up where it is left alone", Hangup::kLeft, false, SIGHUP, 0},
      {"a hang-up under nohup", Hangup::kStops, true, SIGHUP, 0},
  };
  for (const auto& row : rows) {
    // A hang-up that is no stop must not end the test: it is ignored here, or kept blocked.
    struct sigaction hup {};
    hup.sa_handler = row.hupIgnored ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(sigaction(SIGHUP, &hup, nullptr), 0);
    sigset_t hupOnly;
    sigemptyset(&hupOnly);
    sigaddset(&hupOnly, SIGHUP);
    if (!row.hupIgnored) pthread_sigmask(SIG_BLOCK, &hupOnly, nullptr);

    BlockStopSignals(row.hangup);
    const UniqueFd fd = OpenStopSignalFd(row.hangup);
    ASSERT_GE(fd.get(), 0) << row.name;
    EXPECT_EQ(TakeStopSignals(fd.get()), 0) << row.name << ": nothing waits yet";
    Send(row.sent);
    EXPECT_EQ(Readable(fd.get()), row.taken != 0) << row.name;
    EXPECT_EQ(TakeStopSignals(fd.get()), row.taken) << row.name;
    EXPECT_EQ(TakeStopSignals(fd.get()), 0) << row.name << ": taken once";

    // Leaves nothing behind for the next row: a pending hang-up is dropped by ignoring it.
    hup.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &hup, nullptr);
    UnblockStopSignals(row.hangup);
    pthread_sigmask(SIG_UNBLOCK, &hupOnly, nullptr);
    hup.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &hup, nullptr);
  }
}

TEST(StopSignals, SeveralWaitingAreTakenAtOnce) {
  BlockStopSignals();
  const UniqueFd fd = OpenStopSignalFd();
  ASSERT_GE(fd.get(), 0);
  Send(SIGINT);
  Send(SIGTERM);
  const int taken = TakeStopSignals(fd.get());
  EXPECT_TRUE(taken == SIGINT || taken == SIGTERM) << taken;
  EXPECT_FALSE(Readable(fd.get()));
  UnblockStopSignals();
}

}  // namespace
}  // namespace vornel
