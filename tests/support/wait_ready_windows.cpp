#include <windows.h>

#include "tests/support/wait_ready.h"

namespace vornel::test {

bool WaitReady(int waitable, int timeoutMs) {
  return WaitForSingleObject(LongToHandle(waitable), static_cast<DWORD>(timeoutMs)) ==
         WAIT_OBJECT_0;
}

}  // namespace vornel::test
