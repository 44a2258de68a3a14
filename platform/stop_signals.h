// The signals that ask a program to stop (SIGINT, SIGTERM, and for some SIGHUP), taken
// through a descriptor instead of ending the process, so that the program's own loop ends
// it cleanly: the port let go, the history's session closed, a listing withdrawn.
#pragma once

#include "platform/unique_fd.h"

namespace vornel {

enum class Hangup {
  kLeft,   // SIGHUP keeps its own effect
  kStops,  // SIGHUP stops the program too, unless it was started to ignore it (nohup)
};

// Blocks the stop signals in the calling thread. Call it before any thread exists, so
// that every thread inherits the block and a stop never kills the process mid-shutdown.
void BlockStopSignals(Hangup hangup = Hangup::kLeft);

// Unblocks them again: for a program that could not get its descriptor, so that the
// signals keep their default effect.
void UnblockStopSignals(Hangup hangup = Hangup::kLeft);

// A non-blocking, close-on-exec descriptor that becomes readable when a stop signal comes;
// the signals must be blocked already. Invalid (get() < 0) with errno set when the system
// gives none.
UniqueFd OpenStopSignalFd(Hangup hangup = Hangup::kLeft);

// Reads every stop signal waiting on fd; the last one's number, 0 when none was waiting.
int TakeStopSignals(int fd);

}  // namespace vornel
