// What the monitor tells its sinks, and what it needs of its owner's loop.
//
// Threads: events are delivered on the owner's thread, from inside the monitor's own
// calls (Open, Close, PollTick, StaleTick, the watched descriptors' handlers). A sink
// takes what it needs and returns: slow work goes to a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "monitor/stamp.h"
#include "platform/open_diagnosis.h"
#include "protocol/battery_status.h"
#include "protocol/status_decoder.h"

namespace vornel {

class Monitor;

enum class MonitorEventKind {
  kOpened,         // the port opened at OPEN, or appeared once awaited (text: its name)
  kOpenFailed,     // OPEN failed (text: the cause on one line; diagnosis: the whole of it)
  kWaiting,        // a port is waited for: lost, or not there yet (text: what is awaited)
  kPortBack,       // the awaited port opened (text: its name now, maybe a new one)
  kRequestSent,    // a status request went out to id (ok: false when the write failed)
  kFrameEnd,       // an end marker is in the ring, not yet checked
  kReplyAccepted,  // a reply from id replaced the values (check)
  kFrameRejected,  // a frame checked for id was refused (check)
  kPackSilent,     // id has gone silent: its shown values fell to zero (values)
  kPackBack,       // id answered again after a silence
  kPortLost,       // the open port went away (text: its name); kWaiting follows if waited for
  kClosed,         // CLOSE, or the monitor ended with the port open or waited for
  kPacksChanged,   // the polled IDs changed while a port was open or waited for
};

struct MonitorEvent {
  MonitorEventKind kind = MonitorEventKind::kFrameEnd;
  Stamp when;
  uint8_t id = 0;
  const ReplyCheck* check = nullptr;      // kReplyAccepted, kFrameRejected
  const BatteryStatus* values = nullptr;  // kReplyAccepted, kPackSilent
  std::string text;
  const OpenDiagnosis* diagnosis = nullptr;  // kOpenFailed
  bool ok = true;                            // kRequestSent
};

// An outlet of the monitor: the recorder, the MQTT publisher, the record printer, the
// window's pages.
class MonitorSink {
 public:
  virtual ~MonitorSink() = default;
  virtual void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) = 0;
};

// What the monitor and its outlets need of their owner's loop: to hear when a descriptor is
// readable, and timers. The window implements it with socket notifiers and Qt timers,
// vornel-cli with its poll() and the deadlines it sleeps to.
class LoopHooks {
 public:
  virtual ~LoopHooks() = default;
  // From now on, call ready() on the owner's thread whenever fd is readable.
  virtual void Watch(int fd, std::function<void()> ready) = 0;
  virtual void Unwatch(int fd) = 0;
  // Calls fire() on the owner's thread `after` from now, then every `after` again when
  // repeat is set, until killed. key: any address of the caller's, naming the timer; setting
  // a timer again under its key replaces it and starts its time anew. Ticks that pile up
  // while the owner is busy count as one, as with a window timer.
  virtual void SetTimer(const void* key, std::chrono::nanoseconds after, bool repeat,
                        std::function<void()> fire) = 0;
  // Stops the timer; nothing when it does not run.
  virtual void KillTimer(const void* key) = 0;
};

}  // namespace vornel
