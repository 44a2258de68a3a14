#include "platform/trace.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/error_text.h"

namespace vornel {

namespace {

struct Sink {
  std::mutex lock;
  TraceHandler handler = TraceToStderr;
  void* context = nullptr;
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void TraceToStderr(const char* text, void*) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void SetTraceHandler(TraceHandler handler, void* context) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  sink.handler = handler;
  sink.context = context;
}

void DebugTrace(const char* text) {
  Sink& sink = TheSink();
  // One call at a time, so that lines from two threads never interleave.
  std::lock_guard guard(sink.lock);
  if (sink.handler != nullptr) sink.handler(text, sink.context);
}

void DebugTraceError(const char* prefix, const char* call, int error) {
  const std::string line =
      std::string(prefix) + call + ": " + SystemErrorText(error) + "\n";
  DebugTrace(line.c_str());
}

}  // namespace vornel
