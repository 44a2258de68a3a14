#include "platform/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vornel {

namespace {

sigset_t StopSet(Hangup hangup) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hup {};
  if (hangup == Hangup::kStops && sigaction(SIGHUP, nullptr, &hup) == 0 &&
      hup.sa_handler != SIG_IGN) {
    sigaddset(&set, SIGHUP);
  }
  return set;
}

}  // namespace

void BlockStopSignals(Hangup hangup) {
  const sigset_t set = StopSet(hangup);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignals(Hangup hangup) {
  const sigset_t set = StopSet(hangup);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

UniqueFd OpenStopSignalFd(Hangup hangup) {
  const sigset_t set = StopSet(hangup);
  return UniqueFd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

int TakeStopSignals(int fd) {
  int last = 0;
  signalfd_siginfo info{};
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    last = static_cast<int>(info.ssi_signo);
  }
  return last;
}

}  // namespace vornel
