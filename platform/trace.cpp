#include "platform/trace.h"

#include <cstdio>

namespace vornel {

void DebugTrace(const char* text) {
  // stdio locks the stream per call, so lines from two threads do not interleave.
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace vornel
