#include <poll.h>

#include "tests/support/wait_ready.h"

namespace vornel::test {

bool WaitReady(int waitable, int timeoutMs) {
  pollfd p{waitable, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

}  // namespace vornel::test
