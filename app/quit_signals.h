// The system's requests to stop end the window as closing it does, from its event loop, so
// that the port is let go and the recording session gets its end. On Linux: SIGINT and
// SIGTERM, which main blocks (PrepareQuitSignals) before Qt starts any thread. On Windows
// the window's own close message does it (a session's end, taskkill), through Qt.
#pragma once

#include <functional>
#include <memory>

namespace vornel {

// Call before any thread exists, so that every thread leaves the signals to QuitSignals.
void PrepareQuitSignals();

class QuitSignals {
 public:
  // onQuit runs in the event loop at each request to stop. Where they cannot be taken so,
  // they keep their default effect.
  explicit QuitSignals(std::function<void()> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace vornel
