#include "tools/vornel-cli/monitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/baud_table.h"
#include "history/history_file.h"
#include "monitor/monitor.h"
#include "outlets/outlets.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "tools/vornel-cli/owner_loop.h"

namespace vornel::cli {

namespace {

// The history writer waits this long for another program's write lock at the end.
constexpr auto kCloseWait = std::chrono::seconds(5);

// The line's timing for several packs or a scan; none for one pack on the tick. The period
// is the monitor's own.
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

MonitorConfig ConfigOf(const CliOptions& options) {
  MonitorConfig config;
  config.program = "vornel-cli";
  config.reconnect = options.reconnect;
  return config;
}

class Run : public MonitorSink {
 public:
  Run(const CliOptions& options, std::FILE* out, std::FILE* err)
      : options_(options),
        out_(out),
        err_(err),
        monitor_(hooks_, ConfigOf(options)),
        outlets_(monitor_, hooks_, [this](const std::string& line) {
          std::fputs(line.c_str(), err_);
          std::fflush(err_);
        }) {
    monitor_.SetPort(options.port);
    monitor_.SetBaud(options.baud);
    monitor_.SetIds(options.batteryIds);
    monitor_.SetCountLimit(options.count);
    monitor_.SetPeriod(std::chrono::milliseconds(options.periodMs));
    monitor_.SetBusTiming(BusTimingOf(options));
    outlets_.SetFrontEnd(this);
    outlets_.onMqttFatal = [this] {
      // Whatever else ended the run: a set-up that cannot work must not look like success
      // or like a lost port worth restarting for.
      stopping_ = true;
      status_ = kExitMqtt;
    };
  }
  ~Run() override { hooks_.KillTimer(&durationClock_); }

  int Go();
  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

 private:
  void Loop();
  void FinishScan();
  void Emit(const std::string& text);
  void Stop(int status);
  // Says which call failed and why, and ends the run with status 1.
  void Fail(const std::string& error);

  const CliOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  OwnerLoop hooks_;
  Monitor monitor_;
  Outlets outlets_;
  char durationClock_ = 0;    // the key of --duration's timer
  bool answered_[256] = {};  // --scan: the IDs that replied
  bool stopping_ = false;
  int status_ = kExitOk;
};

int Run::Go() {
  // Before the reader thread exists, so that a stop reaches the loop instead of ending
  // the process mid-shutdown.
  if (const std::string error = hooks_.Start(); !error.empty()) {
    Fail(error);
    return status_;
  }
  if (const std::string error = outlets_.Publish(options_.mqtt); !error.empty()) {
    std::fprintf(err_, "vornel-cli: MQTT: %s\n", error.c_str());
    return kExitMqtt;
  }
  if (options_.record) {
    outlets_.Record(options_.recordPath.empty() ? history::DefaultHistoryPath()
                                                : options_.recordPath);
  }
  if (const std::string error = outlets_.Serve(options_.http, options_.mqtt.node);
      !error.empty()) {
    std::fprintf(err_, "vornel-cli: %s\n", error.c_str());
    return kExitFailure;
  }
  if (!monitor_.Open()) return kExitFailure;
  monitor_.SetPolling(true);
  if (options_.durationMs > 0) {
    hooks_.SetTimer(&durationClock_, std::chrono::milliseconds(options_.durationMs), false,
                    [this] { Stop(kExitOk); });
  }
  if (!options_.scan) Emit(FormatHeader(options_.format));
  // The first request goes out at once, the next a period later.
  if (!monitor_.onBus()) monitor_.PollTick();
  Loop();

  monitor_.Close();
  // Samples printed but not stored are a loss the user must hear of.
  if (const std::string lost = outlets_.Finish(kCloseWait); !lost.empty()) {
    std::fprintf(err_, "vornel-cli: %s\n", lost.c_str());
    if (status_ == kExitOk) status_ = kExitFailure;
  }
  if (options_.stats) {
    std::fputs(monitor_.stats().Report().c_str(), err_);
    std::fputs(monitor_.stats().RefreshReport().c_str(), err_);
    std::fputs(outlets_.StatsReport().c_str(), err_);
  }
  return status_;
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
          record.energy = outlets_.energy().totals(event.id);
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
    default:
      break;
  }
}

void Run::Loop() {
  while (!stopping_) {
    std::string error;
    switch (hooks_.RunOnce(&error)) {
      case OwnerLoop::Turn::kStopAsked:
        Stop(kExitOk);
        return;
      case OwnerLoop::Turn::kFailed:
        Fail(error);
        return;
      case OwnerLoop::Turn::kRan:
        break;
    }
    if (!stopping_) hooks_.RunTimers();
    if (!stopping_ && monitor_.done()) Stop(kExitOk);
    // Everyone asked, and the last reply or timeout is in.
    if (!stopping_ && options_.scan && monitor_.IsOpen() && !monitor_.BusDeadline()) {
      FinishScan();
    }
  }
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

void Run::Fail(const std::string& error) {
  std::fprintf(err_, "vornel-cli: %s\n", error.c_str());
  Stop(kExitFailure);
}

}  // namespace

int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err) {
  Run run(options, out, err);
  return run.Go();
}

}  // namespace vornel::cli
