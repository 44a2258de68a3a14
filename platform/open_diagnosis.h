// Why a serial port could not be opened, in words an operator can act on.
//
// Called right after a failed opening, with the path tried and the errno captured at
// the failure. It looks at the system as it is then (the device's owner and mode, the
// user's groups, /proc/locks and /proc/*/fd), so the answer is a good guess, not proof:
// the state may have changed since the failure. Reads only /etc and /proc, opens no
// device; fine on any thread.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vornel {

enum class OpenFailureCause {
  kNoPort,      // no path was given (no port chosen, or a name that cannot be a port)
  kPermission,  // the user may not open the device
  kHeld,        // another program has the port
  kGone,        // the device is not there (an adapter pulled, a simulator ended)
  kNotSerial,   // the path is not a tty
  kOther,       // anything else: the system's own words
};

struct PortHolder {
  pid_t pid = 0;
  std::string program;  // the process's command name (/proc/<pid>/comm)
};

struct OpenDiagnosis {
  OpenFailureCause cause = OpenFailureCause::kOther;
  int error = 0;
  // One line saying what is wrong, such as "permission denied: ann is not in the
  // group 'dialout' that owns /dev/ttyUSB0".
  std::string summary;
  // What to do about it, one line, or "" when there is nothing to suggest.
  std::string remedy;
  // A command that fixes it, as the operator would type it, or "". Also part of remedy.
  std::string command;
  // Filled for kPermission where known.
  std::string user;
  std::string group;
  // Filled for kHeld where they can be told; empty when another user's processes
  // cannot be looked into.
  std::vector<PortHolder> holders;

  // summary and remedy on lines of their own, for a message box.
  std::string Text() const;
  // summary and remedy on one line, for standard error and a status line.
  std::string OneLine() const;

  // What every system says alike: no path to open, and a device that is not there.
  static OpenDiagnosis NoPort(int error);
  static OpenDiagnosis Gone(const std::string& where, int error);
};

// path: the device path the opening tried ("" when none could be formed); error: the
// errno of the failure (EBUSY or EWOULDBLOCK for a port another program holds).
OpenDiagnosis DiagnoseOpenFailure(const std::string& path, int error);

// The processes that a lock list in the form of /proc/locks names as holding a lock on the
// file whose filesystem device is dev and inode ino; waiters are left out. The list writes
// the device's major and minor in hexadecimal and the inode in decimal.
std::vector<pid_t> LockHoldersIn(std::istream& locks, dev_t dev, ino_t ino);

// A process's command name from text in the form of /proc/<pid>/comm, with control
// characters made blanks; nullopt when there is none.
std::optional<std::string> ProgramNameIn(std::istream& comm);

}  // namespace vornel
