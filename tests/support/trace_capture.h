// Collects what the debug trace says while it lives, instead of standard error.
#pragma once

#include <mutex>
#include <string>

#include "platform/trace.h"

namespace vornel::test {

class TraceCapture {
 public:
  TraceCapture() { SetTraceHandler(&TraceCapture::Append, this); }
  ~TraceCapture() { SetTraceHandler(TraceToStderr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  static void Append(const char* text, void* self) {
    auto* capture = static_cast<TraceCapture*>(self);
    std::lock_guard lock(capture->mutex_);
    capture->text_ += text;
  }

  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace vornel::test
