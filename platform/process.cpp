#include "platform/process.h"

#include <signal.h>

#include <cerrno>

namespace vornel {

bool ProcessAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace vornel
