// The owner's loop for the monitor and its outlets: it waits on what they watch (descriptors
// on Linux, event handles on Windows), asleep until the nearest of their timers, and hears a
// request to stop from outside (SIGINT and SIGTERM; Ctrl+C and the console closing).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/monitor_events.h"

namespace vornel::cli {

class OwnerLoop : public LoopHooks {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Turn { kRan, kStopAsked, kFailed };

  OwnerLoop();
  ~OwnerLoop() override;
  OwnerLoop(const OwnerLoop&) = delete;
  OwnerLoop& operator=(const OwnerLoop&) = delete;

  // Takes the stop requests in. Call it before any thread exists, so that every thread
  // leaves a stop to this loop. "" on success, else which call failed and why.
  std::string Start();

  // Waits for a watched object, the nearest timer or a stop request, then runs the handler
  // of each ready object. On kFailed, *error says which call failed and why.
  Turn RunOnce(std::string* error);

  // Fires each timer that is due and still set, once however late: ticks that piled up
  // while the loop was busy count as one, and the next one keeps its phase.
  void RunTimers();

  void Watch(int waitable, std::function<void()> ready) override;
  void Unwatch(int waitable) override;
  void SetTimer(const void* key, std::chrono::nanoseconds after, bool repeat,
                std::function<void()> fire) override;
  void KillTimer(const void* key) override;

 private:
  struct Stop;  // what tells of a stop request, per system

  // How long the wait may last: until the nearest timer; none without timers.
  std::optional<Clock::duration> Sleep() const;
  // Runs the handler of a ready waitable while it is still watched.
  void RunReady(int waitable);

  struct Timer {
    const void* key;
    Clock::time_point due;
    Clock::duration every;  // zero: once
    std::function<void()> fire;
  };
  std::unique_ptr<Stop> stop_;
  std::vector<std::pair<int, std::function<void()>>> watched_;
  std::vector<Timer> timers_;
};

}  // namespace vornel::cli
