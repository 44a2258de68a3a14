// Records what the monitor sees into a history file: a session per pack for every opening
// of a port (ended as closed or lost), its accepted replies, refused frames and silences.
// The recorder is made at the first opening, so a program that never opens a port
// never touches the file.
//
// Owner's thread only; the recorder's writer thread does the disk work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history/recorder.h"
#include "outlets/energy_sink.h"
#include "monitor/monitor_events.h"
#include "platform/notify_mailbox.h"

namespace vornel {

class HistorySink : public MonitorSink {
 public:
  // loop: where the recorder's failure is handed back, on the owner's thread. energy: the
  // count whose growth is stored with each reply; it hears each event before this sink.
  // What it counted before this sink was made belongs to no session here.
  HistorySink(std::string path, const EnergySink& energy, LoopHooks& loop);
  // Ends the sessions still open and lets the writer commit, for a bounded moment.
  ~HistorySink() override;

  // Told once, on the owner's thread, when recording stops or pauses on a full disk: the
  // message names the file and the cause.
  std::function<void(const std::string&)> onError;
  // Told on the owner's thread when recording goes on after a full disk: the message
  // names the file and the samples that could not be written.
  std::function<void(const std::string&)> onResumed;

  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

  const std::string& path() const { return path_; }
  // The pack's session being recorded, once the writer has stored it; 0 otherwise.
  int64_t currentSession(uint8_t id) const;
  bool recording() const { return !lanes_.empty(); }
  // Waits until what is queued is on the disk, or the limit passed.
  bool Flush(std::chrono::milliseconds limit);
  // At the program's end: ends the sessions still open, waits up to `limit` for another
  // program's write lock, and stops recording. Returns a message naming the file and the
  // samples that could not be written, or "" when none was lost at the end.
  std::string Close(std::chrono::milliseconds limit);
  // Why recording stopped or is paused, or "".
  std::string error() const;
  // The writer's counters; zeros before the first opening.
  history::RecorderStats stats() const;

 private:
  void Begin(const Monitor& monitor, uint8_t id, int64_t nowMs);
  void EndAll(int64_t nowMs, history::SessionEnd how);
  // What the pack's count grew by since the last reply stored.
  energy::EnergyTotals CountedSince(uint8_t id);

  std::string path_;
  LoopHooks& loop_;
  std::shared_ptr<NotifyMailbox> mailbox_;  // the writer's failure comes back through it
  std::unique_ptr<history::Recorder> recorder_;
  std::vector<uint8_t> lanes_;  // the packs with a session open
  // Each pack's charge and energy, the count every outlet reads; what each reply added is
  // stored with it.
  const EnergySink& energy_;
  std::map<uint8_t, energy::EnergyTotals> stored_;  // the totals handed to the recorder
  bool closed_ = false;         // Close was called: nothing more is recorded
};

}  // namespace vornel
