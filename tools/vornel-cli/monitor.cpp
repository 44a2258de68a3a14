#include "tools/vornel-cli/monitor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/baud_table.h"
#include "history/history_file.h"
#include "monitor/energy_sink.h"
#include "monitor/history_sink.h"
#include "monitor/message_sink.h"
#include "monitor/monitor.h"
#include "monitor/mqtt_sink.h"
#include "monitor/web_outlets.h"
#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "protocol/staleness.h"
#include "web/web_sink.h"

namespace vornel::cli {

namespace {

constexpr long kStaleTickMs = StalenessCount::kTickMs;
// The history writer waits this long for another program's write lock at the end.
constexpr auto kCloseWait = std::chrono::seconds(5);

timespec Millis(long ms) {
  return {ms / 1000, (ms % 1000) * 1000000L};
}

// A monotonic timer that first fires after firstMs, then every periodMs (0: once). On
// failure the descriptor is -1 and error holds the errno of the failed call.
UniqueFd StartTimer(long firstMs, long periodMs, int& error) {
  UniqueFd fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return fd;
  }
  const itimerspec spec{Millis(periodMs), Millis(firstMs)};
  if (timerfd_settime(fd.get(), 0, &spec, nullptr) != 0) {
    error = errno;
    fd.Reset();
  }
  return fd;
}

// The line's timing for several packs or a scan; none for one pack on the tick.
std::optional<BusTiming> BusTimingOf(const CliOptions& options) {
  if (!options.scan && options.batteryIds.size() < 2) return std::nullopt;
  BusTiming timing = BusTiming::ForRate(BaudRateForText(options.baud).value_or(0));
  if (options.gapGiven) timing.gap = std::chrono::milliseconds(options.gapMs);
  if (options.replyTimeoutMs > 0)
    timing.replyTimeout = std::chrono::milliseconds(options.replyTimeoutMs);
  // A scan asks each pack once.
  timing.period = std::chrono::milliseconds(options.scan ? 0 : options.periodMs);
  return timing;
}

// Expirations that piled up while we were busy count as one tick, as with a window
// timer, which keeps at most one tick pending.
bool TimerFired(int fd) {
  uint64_t expirations = 0;
  return read(fd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0;
}

// The descriptors the monitor and its sinks asked to hear from, for poll().
class PollHooks : public LoopHooks {
 public:
  void Watch(int fd, std::function<void()> ready) override {
    Unwatch(fd);
    watched_.push_back({fd, std::move(ready)});
  }
  void Unwatch(int fd) override {
    std::erase_if(watched_, [fd](const auto& w) { return w.first == fd; });
  }
  void Add(std::vector<pollfd>& fds) const {
    for (const auto& w : watched_) fds.push_back({w.first, POLLIN, 0});
  }
  // Runs the handler of each readable descriptor that is still watched.
  void Run(const std::vector<pollfd>& fds, std::size_t from) {
    for (std::size_t i = from; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const auto it = std::find_if(watched_.begin(), watched_.end(),
                                   [&](const auto& w) { return w.first == fds[i].fd; });
      if (it == watched_.end()) continue;
      const std::function<void()> ready = it->second;  // it may unwatch itself
      ready();
    }
  }

 private:
  std::vector<std::pair<int, std::function<void()>>> watched_;
};

class Run : public MonitorSink {
 public:
  Run(const CliOptions& options, std::FILE* out, std::FILE* err)
      : options_(options),
        out_(out),
        err_(err),
        monitor_(hooks_, MonitorConfig{"vornel-cli", options.reconnect, {}}),
        messages_([this](const std::string& line) { std::fputs(line.c_str(), err_); }) {
    monitor_.SetPort(options.port);
    monitor_.SetBaud(options.baud);
    monitor_.SetIds(options.batteryIds);
    monitor_.SetCountLimit(options.count);
    monitor_.SetBusTiming(BusTimingOf(options));
    monitor_.AddSink(&messages_);
    monitor_.AddSink(&energy_);  // before the printer: a record carries its own reply's count
    monitor_.AddSink(this);
  }
  ~Run() override {
    monitor_.RemoveSink(&energy_);
    monitor_.RemoveSink(this);
    monitor_.RemoveSink(&messages_);
    if (history_) monitor_.RemoveSink(history_.get());
    if (mqtt_) monitor_.RemoveSink(mqtt_.get());
    if (web_) monitor_.RemoveSink(web_.get());
  }

  int Go();
  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

 private:
  struct Timers {
    UniqueFd poll;
    UniqueFd stale;
    UniqueFd duration;  // -1 without --duration
  };

  bool StartPublishing();
  void StartRecording();
  bool StartServing();
  bool StartTimers(Timers& timers);
  void Loop(int signalFd, const Timers& timers);
  void SendRequest();
  void FinishScan();
  void Emit(const std::string& text);
  void Stop(int status);
  // Says which call failed and why, and ends the run with status 1.
  void Fail(const char* call, int error);

  const CliOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  PollHooks hooks_;
  Monitor monitor_;
  MessageSink messages_;
  EnergySink energy_;                     // the charge and energy through each pack, for --stats
  std::unique_ptr<HistorySink> history_;  // with --record
  std::unique_ptr<MqttSink> mqtt_;        // with --mqtt
  std::unique_ptr<web::WebSink> web_;     // with --http
  bool answered_[256] = {};               // --scan: the IDs that replied
  bool sendNow_ = false;                  // the port is back: ask at once
  bool stopping_ = false;
  int status_ = kExitOk;
};

int Run::Go() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the reader thread exists, so it inherits the block and every
  // interrupt reaches the signalfd instead of killing the process mid-shutdown.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A closed output pipe shows as a failed write, so the link still gets shut down.
  std::signal(SIGPIPE, SIG_IGN);
  const UniqueFd signalFd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (signalFd.get() < 0) {
    Fail("signalfd", errno);
    return status_;
  }
  if (!StartPublishing()) return kExitMqtt;
  StartRecording();
  if (!StartServing()) return kExitFailure;
  if (!monitor_.Open()) return kExitFailure;
  monitor_.SetPolling(true);

  Timers timers;
  if (StartTimers(timers)) {
    if (!options_.scan) Emit(FormatHeader(options_.format));
    if (!monitor_.onBus()) SendRequest();
    Loop(signalFd.get(), timers);
  }
  monitor_.Close();
  // Also for a run that ended before the broker answered: its refusal still counts.
  if (mqtt_) mqtt_->Finish();
  if (history_) {
    // Samples printed but not stored are a loss the user must hear of.
    if (const std::string lost = history_->Close(kCloseWait); !lost.empty()) {
      std::fprintf(err_, "vornel-cli: %s\n", lost.c_str());
      if (status_ == kExitOk) status_ = kExitFailure;
    }
  }
  if (options_.stats) {
    std::fputs(monitor_.stats().Report().c_str(), err_);
    std::fputs(monitor_.stats().RefreshReport().c_str(), err_);
    std::fputs(energy_.Report().c_str(), err_);
    if (mqtt_) std::fputs(mqtt_->StatsLine().c_str(), err_);
  }
  return status_;
}

void Run::StartRecording() {
  if (!options_.record) return;
  const std::string path =
      options_.recordPath.empty() ? history::DefaultHistoryPath() : options_.recordPath;
  // The energy counters published go on from what earlier runs recorded.
  if (mqtt_) mqtt_->CountEnergyFrom(path);
  history_ = std::make_unique<HistorySink>(path, hooks_);
  history_->onError = [this](const std::string& error) {
    std::fprintf(err_, "vornel-cli: not recording: %s\n", error.c_str());
  };
  history_->onResumed = [this](const std::string& message) {
    std::fprintf(err_, "vornel-cli: %s\n", message.c_str());
  };
  monitor_.AddSink(history_.get());
}

bool Run::StartPublishing() {
  if (options_.mqtt.url.empty()) return true;
  mqtt_ = std::make_unique<MqttSink>(options_.mqtt, options_.batteryIds, hooks_);
  mqtt_->onMessage = [this](const std::string& text, bool fatal) {
    std::fprintf(err_, "vornel-cli: %s\n", text.c_str());
    // Whatever else ended the run: a set-up that cannot work must not look like success
    // or like a lost port worth restarting for.
    if (fatal) {
      stopping_ = true;
      status_ = kExitMqtt;
    }
  };
  if (const std::string error = mqtt_->Start(); !error.empty()) {
    std::fprintf(err_, "vornel-cli: MQTT: %s\n", error.c_str());
    return false;
  }
  monitor_.AddSink(mqtt_.get());
  return true;
}

bool Run::StartServing() {
  if (!options_.http.enabled()) return true;
  web_ = std::make_unique<web::WebSink>(options_.mqtt.node.empty() ? DefaultNodeName()
                                                                   : options_.mqtt.node);
  if (const std::string error = web_->Start(options_.http); !error.empty()) {
    std::fprintf(err_, "vornel-cli: %s\n", error.c_str());
    return false;
  }
  ConnectOutlets(*web_, mqtt_, history_, energy_);
  monitor_.AddSink(web_.get());
  std::fprintf(err_, "vornel-cli: serving %s\n",
               web::HttpUrl(options_.http, web_->port()).c_str());
  std::fflush(err_);
  return true;
}

void Run::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  switch (event.kind) {
    case MonitorEventKind::kFrameRejected:
      if (options_.raw) std::fputs(FormatFrameTrace(*event.check).c_str(), err_);
      break;
    case MonitorEventKind::kReplyAccepted:
      if (options_.raw && event.check != nullptr) {
        std::fputs(FormatFrameTrace(*event.check).c_str(), err_);
      }
      if (options_.scan) {
        answered_[event.id] = true;
      } else {
        StatusRecord record{event.when.wall, *event.values, false, event.id};
        if (options_.format == OutputFormat::kJsonl) {
          const energy::EnergyTotals totals = energy_.totals(event.id);
          record.energy = RecordEnergy{totals.chargeAh, totals.dischargeAh, totals.chargeWh,
                                       totals.dischargeWh};
        }
        Emit(FormatRecord(options_.format, record));
      }
      break;
    case MonitorEventKind::kPackSilent:
      // One record of zeros with stale set per silence.
      if (!options_.scan) {
        Emit(FormatRecord(options_.format,
                          StatusRecord{event.when.wall, BatteryStatus{}, true, event.id}));
      }
      break;
    case MonitorEventKind::kPortLost:
      // Without --reconnect, or when the device cannot be waited for, the run ends.
      if (!monitor.IsWaiting()) Stop(kExitFailure);
      break;
    case MonitorEventKind::kPortBack:
      sendNow_ = true;
      break;
    default:
      break;
  }
}

bool Run::StartTimers(Timers& timers) {
  int error = 0;
  // On a bus the monitor's own deadlines pace the requests, not a tick.
  if (!monitor_.onBus()) timers.poll = StartTimer(options_.periodMs, options_.periodMs, error);
  if (error == 0) timers.stale = StartTimer(kStaleTickMs, kStaleTickMs, error);
  if (error == 0 && options_.durationMs > 0) {
    timers.duration = StartTimer(options_.durationMs, 0, error);
  }
  if (error != 0) Fail("timerfd", error);
  return error == 0;
}

void Run::Loop(int signalFd, const Timers& timers) {
  enum { kSignal, kPoll, kStale, kDuration, kOwnCount };
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.assign({{signalFd, POLLIN, 0},
                {timers.poll.get(), POLLIN, 0},
                {timers.stale.get(), POLLIN, 0},
                {timers.duration.get(), POLLIN, 0}});
    hooks_.Add(fds);
    // On a bus, sleep until the monitor's next deadline: the next request or a timeout.
    std::optional<timespec> wait;
    if (const auto deadline = monitor_.BusDeadline()) {
      const auto left = std::max(std::chrono::nanoseconds::zero(),
                                 std::chrono::ceil<std::chrono::nanoseconds>(
                                     *deadline - std::chrono::steady_clock::now()));
      wait = timespec{static_cast<time_t>(left.count() / 1000000000),
                      static_cast<long>(left.count() % 1000000000)};
    }
    if (ppoll(fds.data(), fds.size(), wait ? &*wait : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      Fail("poll", errno);
      return;
    }
    hooks_.Run(fds, kOwnCount);
    if (!stopping_ && monitor_.done()) Stop(kExitOk);
    if (!stopping_ && fds[kSignal].revents != 0) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t n = read(signalFd, &info, sizeof info);
      Stop(kExitOk);
    }
    if (!stopping_ && fds[kDuration].revents != 0) Stop(kExitOk);
    if (!stopping_ && fds[kStale].revents != 0 && TimerFired(timers.stale.get())) {
      monitor_.StaleTick();
    }
    if (!stopping_ && fds[kPoll].revents != 0 && TimerFired(timers.poll.get())) SendRequest();
    if (!stopping_ && sendNow_) SendRequest();
    if (!stopping_ && monitor_.onBus()) {
      monitor_.ServeBus();
      // Everyone asked, and the last reply or timeout is in.
      if (options_.scan && monitor_.IsOpen() && !monitor_.BusDeadline()) FinishScan();
    }
  }
}

void Run::SendRequest() {
  sendNow_ = false;
  if (!monitor_.IsOpen() || monitor_.onBus()) return;
  monitor_.PollTick();
}

void Run::FinishScan() {
  std::string found;
  for (const uint8_t id : options_.batteryIds) {
    if (answered_[id]) found += HexByte(id) + "\n";
  }
  Emit(found);
  if (found.empty()) std::fprintf(err_, "vornel-cli: no pack answered\n");
  Stop(found.empty() ? kExitFailure : kExitOk);
}

void Run::Emit(const std::string& text) {
  if (text.empty() || (stopping_ && status_ != kExitOk)) return;
  if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) {
    const int error = errno;
    // A reader that went away (a pipe into head) is no news to the user.
    if (error != EPIPE) {
      std::fprintf(err_, "vornel-cli: cannot write records: %s\n", std::strerror(error));
    }
    Stop(kExitFailure);
  }
}

void Run::Stop(int status) {
  if (stopping_) return;
  stopping_ = true;
  status_ = status;
}

void Run::Fail(const char* call, int error) {
  std::fprintf(err_, "vornel-cli: %s: %s\n", call, std::strerror(error));
  Stop(kExitFailure);
}

}  // namespace

int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err) {
  Run run(options, out, err);
  return run.Go();
}

}  // namespace vornel::cli
