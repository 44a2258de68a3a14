// The monitoring job that the window and vornel-cli share: the port's life (OPEN with the
// diagnosis of a failure; lost -> wait for the same device -> reopen; wait for a named
// port that is not there yet), the poll rotation over the chosen IDs, the receive path,
// each pack's staleness and one set of link counters. What happens is told as events to
// the sinks registered on it.
//
// The monitor owns its clocks and runs them on its owner's loop (LoopHooks' timers): the
// poll tick (every period() while polling), the 200 ms staleness tick, the retry of a port
// that would not open, and, on a bus, the deadline of the next request or reply timeout.
// An owner that keeps a poll or staleness timer of its own (the window: the dialog's poll
// timer, the detail view's staleness timer) says so in MonitorConfig and hands its ticks
// on through PollTick and StaleTick. Never blocks the loop. Plain C++, no Qt.
//
// Threads: every call, and every event, on the owner's thread. The port's reader thread
// reaches the monitor only through its mailbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/mycomm.h"
#include "monitor/bus_schedule.h"
#include "monitor/link_status.h"
#include "monitor/monitor_events.h"
#include "monitor/reply_session.h"
#include "platform/notify_mailbox.h"
#include "platform/port_info.h"
#include "platform/port_return.h"
#include "protocol/poll_settings.h"

namespace vornel {

struct MonitorConfig {
  // Names the program in messages and in the history.
  std::string program = "vornel";
  // A lost port is waited for and opened again; false: it stays lost (kLost).
  bool reconnect = true;
  // Where ports are listed and announced (tests point these elsewhere).
  PortSources sources;
  // The owner keeps these clocks and calls PollTick / StaleTick on their ticks; the
  // monitor runs the others itself.
  bool ownerTicksPoll = false;
  bool ownerTicksStale = false;
};

class Monitor {
 public:
  // A listed device that would not open (still settling, held) is tried again this late,
  // unless the device watch says something first.
  static constexpr std::chrono::milliseconds kRetryAfter{1000};

  Monitor(LoopHooks& loop, MonitorConfig config = {});
  // Lets the port go without telling the sinks (call Close first for that) and waits for
  // the readers, which can no longer block on the detached mailbox.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Sinks are not owned; each must stay until removed or until the monitor goes.
  void AddSink(MonitorSink* sink);
  void RemoveSink(MonitorSink* sink);

  // The operator's choices. The port and rate count at the next Open; the IDs at once.
  void SetPort(std::string port) { port_ = std::move(port); }
  void SetBaud(std::string baud) { baud_ = std::move(baud); }
  void SetIds(const std::vector<uint8_t>& ids);
  const std::string& port() const { return port_; }  // the name it is open under now
  const std::string& baud() const { return baud_; }
  const std::vector<uint8_t>& ids() const { return session_.ids(); }
  // Accepted replies after which the monitor is done() and stores nothing more; 0: none.
  void SetCountLimit(long count) { session_.SetCountLimit(count); }
  bool done() const { return session_.done(); }

  // OPEN: the counters start from zero and the port opens (kOpened), or kOpenFailed says
  // why and nothing stays open. False on failure.
  bool Open();
  // As Open, but a port that is not listed yet is waited for (kWaiting) and opened when
  // it appears. False only when it is there and will not open, or cannot be waited for.
  bool OpenOrWait();
  // CLOSE: lets the port go and ends any wait (kClosed). Nothing when not open.
  void Close();
  // START and STOP: whether PollTick sends. START again restarts the silence count and the
  // poll period.
  void SetPolling(bool polling);
  bool polling() const { return polling_; }

  // The poll period: one request per period, to each pack in turn (on a bus: to each pack
  // at most once a period). Set once, before START; every rule that depends on how often a
  // pack answers (staleness, the energy count's gap limit, a consumer's expiry, the bus
  // schedule) reads it from here.
  void SetPeriod(std::chrono::milliseconds period);
  std::chrono::milliseconds period() const { return period_; }

  // The next request in turn, while a port is open and polling.
  void PollTick();

  // Several packs at the speed of the line: requests go out as the schedule allows, not
  // on a tick. Set before START; none: PollTick's rotation. The schedule's period is
  // period(), except for a scan (timing.period zero or less), which asks each pack once.
  void SetBusTiming(std::optional<BusTiming> timing);
  bool onBus() const { return bus_.has_value(); }
  // Sends the request that is due, if any, while a port is open and polling. The
  // monitor's own bus timer calls it; an owner may too.
  void ServeBus();
  // When ServeBus next has something to do; none while it has nothing to wait for (not
  // polling, no port, or a scan that is over).
  std::optional<std::chrono::steady_clock::time_point> BusDeadline() const;
  // How often the pack answers: measured once it has answered a few times, expected from
  // the period and the schedule before. Staleness, the energy count's gap limit and a
  // consumer's expiry follow it.
  std::chrono::milliseconds RefreshPeriod(uint8_t id) const { return session_.RefreshPeriod(id); }
  // How often each pack is expected to answer, from the period, the packs and the schedule.
  std::chrono::milliseconds ExpectedRefresh() const;
  // One 200 ms staleness tick.
  void StaleTick();

  // Open, or waited for after OPEN: what CLOSE would end.
  bool engaged() const { return engaged_; }
  bool IsOpen() const { return comm_ != nullptr; }
  bool IsWaiting() const { return wait_ != nullptr; }
  LinkState state() const;
  // Everything a status line shows, as of now.
  LinkStatus Status() const;
  // Why the last Open failed (its diagnosis), valid until the next Open.
  const OpenDiagnosis& lastOpenFailure() const { return lastFailure_; }
  // The pack the latest request went to (a refused frame names no pack for sure).
  uint8_t lastAsked() const { return lastAsked_; }

  const LinkStats& stats() const { return session_.stats(); }
  const ReceiveRing& ring() const { return session_.ring(); }
  // The values shown: replaced by each accepted reply, zeroed by a single pack's silence.
  BatteryStatus& batteryStatus() { return session_.status(); }
  uint16_t staleTicks() const { return session_.staleTicks(); }
  const MonitorConfig& config() const { return config_; }
  // Where ports are listed from now on (tests hand in a fake tree); counts at the next Open.
  void SetPortSources(PortSources sources) { config_.sources = std::move(sources); }
  // Port objects let go whose reader has not said goodbye yet.
  std::size_t PendingReleases() const { return ports_.size() - (comm_ != nullptr ? 1 : 0); }

 private:
  intptr_t OnMailbox(unsigned message, uintptr_t wParam, intptr_t lParam);
  void OnRead();
  void OnLost(CMycomm* comm);
  void OnReaderEnded(CMycomm* comm);
  // What every OPEN starts with: counters from zero, no failure, no problem.
  void BeginOpening();
  void EmitOpenFailed(const std::string& text);
  // Opens a port object on the named port; null with lastFailure_ filled in.
  CMycomm* OpenPortObject(const std::string& name);
  // Starts waiting for the device; false with problem_ filled in when it cannot be.
  bool StartWaiting(const DeviceIdentity& identity);
  void StopWaiting();
  void EmitWaiting();
  void LookForPort();
  void SendRequest(uint8_t id);
  void RestartBus();
  // The clocks: each started, restarted or stopped as the state now asks.
  void StartPollClock();
  void StopPollClock();
  void ArmBusTimer();
  void UpdateExpectedRefresh();
  void Emit(MonitorEvent event);
  MonitorEvent Event(MonitorEventKind kind, uint8_t id = 0) const;

  LoopHooks& loop_;
  MonitorConfig config_;
  std::vector<MonitorSink*> sinks_;
  std::shared_ptr<NotifyMailbox> mailbox_;
  ReplySession session_{{kOfferedBatteryIds.first}, 0};

  std::string port_;
  std::string baud_ = kDefaultRate;
  // Every port object: the open one (comm_) and those let go whose reader has not ended.
  std::vector<std::unique_ptr<CMycomm>> ports_;
  CMycomm* comm_ = nullptr;
  bool engaged_ = false;
  bool polling_ = false;
  bool lost_ = false;  // the port went away and is not waited for
  std::size_t nextId_ = 0;
  std::optional<BusSchedule> bus_;
  std::chrono::milliseconds period_ = kPollPeriod;
  // Keys of the monitor's timers on the loop.
  char pollClock_ = 0, staleClock_ = 0, retryClock_ = 0, busClock_ = 0;
  uint64_t droppedBefore_ = 0;  // bytes dropped by the port objects lost since OPEN
  uint8_t lastAsked_ = kOfferedBatteryIds.first;
  const ReplyCheck* accepting_ = nullptr;  // the check of the reply being recorded

  DeviceIdentity identity_;  // of the open port, taken at OPEN
  std::unique_ptr<PortReturn> wait_;
  int watchedFd_ = -1;
  bool everOpened_ = false;  // waiting for a port lost, rather than one not there yet

  OpenDiagnosis lastFailure_;
  std::string lastFailureLine_;  // the system's words and the diagnosis, on one line
  std::string problem_;          // for the status line: why not open, or what is awaited
  std::optional<std::chrono::steady_clock::time_point> lastAccepted_;
  std::chrono::steady_clock::time_point pollStart_{};
};

}  // namespace vornel
