// Waits for a waitable an owner's loop would watch (a mailbox's fd(): a descriptor, or an
// event handle's value on Windows) to be ready, as the loop would.
#pragma once

namespace vornel::test {

// True when it became ready within timeoutMs (0: only a look).
bool WaitReady(int waitable, int timeoutMs);

}  // namespace vornel::test
