// The developer's debug trace: plain text on standard error.
#pragma once

namespace vornel {

// Writes text as given (callers end lines with "\n"). Safe from any thread.
void DebugTrace(const char* text);

}  // namespace vornel
