// Ctrl+C, Ctrl+Break and the console window closing (or the user logging off, the machine
// shutting down) as an event that the program's own loop waits on, so that it ends cleanly:
// the port let go, the history's session closed. Windows only; on Linux the stop signals
// do this (stop_signals.h).
#pragma once

namespace vornel {

// The event's value (HandleToLong), set once a stop is asked for; -1 with GetLastError()
// when the system gives none. One per process: later calls return the same event.
int OpenConsoleStopEvent();

}  // namespace vornel
