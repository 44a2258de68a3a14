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
#include <memory>
#include <string>
#include <vector>

#include "comm/messages.h"
#include "comm/mycomm.h"
#include "comm/notify_mailbox.h"
#include "history/history_file.h"
#include "history/recorder.h"
#include "platform/open_diagnosis.h"
#include "platform/port_info.h"
#include "platform/port_list.h"
#include "platform/port_return.h"
#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "protocol/record_format.h"
#include "tools/vornel-cli/publishing.h"
#include "tools/vornel-cli/reply_session.h"

namespace vornel::cli {

namespace {

constexpr long kPollPeriodMs = 500;
// How long a scan waits for each pack's reply.
constexpr long kScanWaitMs = 200;
constexpr long kStaleTickMs = StalenessCount::kTickMs;
// After ShutDown the reader thread says goodbye with WM_COMM_CLOSE; should it never
// come, we give up waiting rather than hang on exit.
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

// Expirations that piled up while we were busy count as one tick, as with a window
// timer, which keeps at most one tick pending.
bool TimerFired(int fd) {
  uint64_t expirations = 0;
  return read(fd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0;
}

int64_t EpochMs(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string DevicePath(const std::string& port) {
  return port.starts_with('/') ? port : ResolvePortPath(port);
}

// Which device the port is, to find it again once lost. A by-id path names the adapter
// itself; a path in /dev stands for its name there.
DeviceIdentity IdentityOfPort(const std::string& port) {
  constexpr std::string_view kById = "/dev/serial/by-id/";
  constexpr std::string_view kDev = "/dev/";
  if (port.starts_with(kById)) {
    DeviceIdentity id;
    id.kind = DeviceIdentity::Kind::kById;
    id.byIdPath = port;
    return id;
  }
  std::string name = port;
  if (port.starts_with(kDev) && port.find('/', kDev.size()) == std::string::npos) {
    name = port.substr(kDev.size());
  }
  return IdentityOf(DescribePort(name));
}

class Monitor {
 public:
  Monitor(const CliOptions& options, std::FILE* out, std::FILE* err)
      : options_(options), out_(out), err_(err), session_(options.batteryIds, options.count) {
    for (const uint8_t id : options.batteryIds) requests_.push_back(BuildStatusRequest(id));
    session_.onRecord = [this](const StatusRecord& record) {
      if (options_.scan) {
        if (!record.stale) answered_[record.id] = true;
        return;
      }
      Emit(FormatRecord(options_.format, record));
      if (publishing_) publishing_->OnRecord(record.id, record);
      if (!recorder_) return;
      // Each pack is a session of its own, on the lane of its ID. The zeros shown after a
      // silence are no reading: the history keeps the silence.
      if (record.stale) {
        recorder_->SilenceBegan(EpochMs(record.time), record.id);
      } else {
        recorder_->Sample(EpochMs(record.time), record.status, record.id);
      }
    };
    session_.onFrame = [this](const ReplyCheck& check) {
      if (options_.raw) std::fputs(FormatFrameTrace(check).c_str(), err_);
      // A refused frame names no pack for sure: it counts for the pack last asked.
      if (recorder_ && check.verdict != ReplyVerdict::kAccepted) {
        recorder_->Rejected(EpochMs(std::chrono::system_clock::now()), check.verdict, LastAsked());
      }
    };
  }

  int Run();

 private:
  struct Timers {
    UniqueFd poll;
    UniqueFd stale;
    UniqueFd duration;  // -1 without --duration
  };

  bool OpenLink();
  bool StartPublishing();
  // Opens a port object on the device path; null after saying why on err_ (once for
  // the same cause in a row).
  CMycomm* OpenPortObject(const std::string& port, const std::string& path);
  // The port was lost: with --reconnect, wait for its device; else end with status 1.
  void PortLost();
  void LookForReturn();
  bool StartTimers(Timers& timers);
  void Loop(int signalFd, const Timers& timers);
  // Says which call failed and why, and ends the run with status 1.
  void Fail(const char* call, int error);
  intptr_t OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
  void TakeQueued();
  void SendRequest();
  // The ID of the pack the last request went to.
  uint8_t LastAsked() const;
  void FinishScan();
  void Emit(const std::string& text);
  void Stop(int status);
  void CheckProgress();
  void ShutDownLink();
  void StartRecording();
  // A session per pack begins when the port opens (again) and ends when it closes or is lost.
  void BeginSessions();
  void EndSessions(history::SessionEnd how);
  void EndRecording();
  // Says once that the history file failed; monitoring goes on.
  void ReportRecording();

  const CliOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  ReplySession session_;
  std::vector<StatusRequest> requests_;  // one per pack, sent in turn
  std::size_t nextRequest_ = 0;
  std::size_t scanned_ = 0;                 // requests sent
  bool answered_[256] = {};                 // --scan: the IDs that replied
  std::unique_ptr<Publishing> publishing_;  // with --mqtt
  std::shared_ptr<NotifyMailbox> mailbox_;
  // Owned until its reader thread's WM_COMM_CLOSE, whose handler deletes it.
  CMycomm* comm_ = nullptr;
  bool linkOpen_ = false;  // opened and not yet shut down
  bool lost_ = false;
  bool portLost_ = false;  // the run ends because the port went away
  bool stopping_ = false;
  // With --record; started after the signal mask is set, so its thread inherits it.
  std::unique_ptr<history::Recorder> recorder_;
  bool recordingReported_ = false;
  DeviceIdentity identity_;
  std::unique_ptr<PortReturn> waiting_;  // while a lost port's device is waited for
  bool retryDue_ = false;                // it was listed but did not open: try at the next tick
  std::string lastFailure_;
  int status_ = kExitOk;
};

int Monitor::Run() {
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
  if (!StartPublishing()) return kExitFailure;
  if (!OpenLink()) return kExitFailure;
  StartRecording();

  Timers timers;
  if (StartTimers(timers)) {
    if (!options_.scan) Emit(FormatHeader(options_.format));
    SendRequest();
    Loop(signalFd.get(), timers);
  }
  EndRecording();
  ShutDownLink();
  if (options_.stats) {
    std::fputs(session_.stats().Report().c_str(), err_);
    if (publishing_) std::fputs(publishing_->StatsLine().c_str(), err_);
  }
  return status_;
}

void Monitor::StartRecording() {
  if (!options_.record) return;
  const std::string path =
      options_.recordPath.empty() ? history::DefaultHistoryPath() : options_.recordPath;
  recorder_ = std::make_unique<history::Recorder>(path);
  BeginSessions();
}

void Monitor::BeginSessions() {
  if (!recorder_) return;
  const int64_t now = EpochMs(std::chrono::system_clock::now());
  for (const uint8_t id : options_.batteryIds) {
    recorder_->BeginSession({now, options_.port, options_.baud, id, "vornel-cli"}, id);
  }
}

void Monitor::EndSessions(history::SessionEnd how) {
  if (!recorder_) return;
  const int64_t now = EpochMs(std::chrono::system_clock::now());
  for (const uint8_t id : options_.batteryIds) recorder_->EndSession(now, how, id);
}

void Monitor::EndRecording() {
  if (!recorder_) return;
  // Sessions already ended by a lost port while waiting for it stay as they are.
  if (!waiting_) EndSessions(portLost_ ? history::SessionEnd::kLost : history::SessionEnd::kClosed);
  // Bounded: another process's write lock is waited for a moment, never for ever.
  recorder_->Flush(kCloseWait);
  ReportRecording();
  recorder_.reset();
}

void Monitor::ReportRecording() {
  if (!recorder_ || recordingReported_ || !recorder_->failed()) return;
  recordingReported_ = true;
  std::fprintf(err_, "vornel-cli: not recording: %s\n", recorder_->error().c_str());
}

bool Monitor::StartPublishing() {
  if (options_.mqtt.url.empty()) return true;
  publishing_ = std::make_unique<Publishing>(options_.mqtt, options_.batteryIds);
  if (const std::string error = publishing_->Start(); !error.empty()) {
    std::fprintf(err_, "vornel-cli: MQTT: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool Monitor::OpenLink() {
  mailbox_ =
      std::make_shared<NotifyMailbox>([this](unsigned message, uintptr_t wParam, intptr_t lParam) {
        return OnMessage(message, wParam, lParam);
      });
  comm_ = OpenPortObject(options_.port, DevicePath(options_.port));
  if (comm_ == nullptr) return false;
  linkOpen_ = true;
  // Taken now: once the device is gone, sysfs no longer tells what it was.
  if (options_.reconnect) identity_ = IdentityOfPort(options_.port);
  return true;
}

CMycomm* Monitor::OpenPortObject(const std::string& port, const std::string& path) {
  auto comm = std::make_unique<CMycomm>(path, options_.baud, "None", "8 Bit", "1 Bit");
  if (comm->OpenPort(mailbox_)) {
    lastFailure_.clear();
    return comm.release();
  }
  // The system's words, then what they mean here and what to do.
  std::string cause = comm->LastError();
  if (comm->LastErrorCode() != 0) {
    const OpenDiagnosis diagnosis = DiagnoseOpenFailure(path, comm->LastErrorCode());
    if (diagnosis.cause != OpenFailureCause::kOther) cause += ": " + diagnosis.OneLine();
  }
  if (cause != lastFailure_) {
    std::fprintf(err_, "vornel-cli: cannot open %s: %s\n", port.c_str(), cause.c_str());
  }
  lastFailure_ = cause;
  return nullptr;
}

void Monitor::PortLost() {
  lost_ = false;
  if (publishing_) publishing_->OnPortLost();
  if (!options_.reconnect) {
    std::fprintf(err_, "vornel-cli: lost port %s\n", options_.port.c_str());
    portLost_ = true;
    Stop(kExitFailure);
    return;
  }
  // The watch first, then the old object let go: nothing that happens meanwhile is missed.
  std::string error;
  waiting_ = PortReturn::Start(identity_, PortSources{}, &error);
  if (!waiting_) {
    std::fprintf(err_, "vornel-cli: lost port %s; cannot wait for it: %s\n", options_.port.c_str(),
                 error.c_str());
    portLost_ = true;
    Stop(kExitFailure);
    return;
  }
  std::fprintf(err_, "vornel-cli: lost port %s; waiting for %s\n", options_.port.c_str(),
               identity_.Text().c_str());
  EndSessions(history::SessionEnd::kLost);
  ShutDownLink();
  LookForReturn();
}

void Monitor::LookForReturn() {
  retryDue_ = false;
  const std::optional<std::string> name = waiting_->Look();
  if (!name) return;
  comm_ = OpenPortObject(*name, ResolvePortPath(*name));
  if (comm_ == nullptr) {
    // Listed but not ready yet (settling, or held): the next poll tick tries again.
    retryDue_ = true;
    return;
  }
  waiting_.reset();
  linkOpen_ = true;
  std::fprintf(err_, "vornel-cli: port %s is back as %s\n", options_.port.c_str(), name->c_str());
  BeginSessions();
  SendRequest();
}

bool Monitor::StartTimers(Timers& timers) {
  int error = 0;
  const long period = options_.scan ? kScanWaitMs : kPollPeriodMs;
  timers.poll = StartTimer(period, period, error);
  if (error == 0) timers.stale = StartTimer(kStaleTickMs, kStaleTickMs, error);
  if (error == 0 && options_.durationMs > 0) {
    timers.duration = StartTimer(options_.durationMs, 0, error);
  }
  if (error != 0) Fail("timerfd", error);
  return error == 0;
}

void Monitor::Loop(int signalFd, const Timers& timers) {
  enum { kMailbox, kSignal, kPoll, kStale, kDuration, kMqtt, kReturn, kFdCount };
  pollfd fds[kFdCount] = {
      {mailbox_->fd(), POLLIN, 0},        {signalFd, POLLIN, 0},
      {timers.poll.get(), POLLIN, 0},     {timers.stale.get(), POLLIN, 0},
      {timers.duration.get(), POLLIN, 0}, {publishing_ ? publishing_->eventFd() : -1, POLLIN, 0},
      {-1, POLLIN, 0},
  };
  while (!stopping_) {
    // The device watch while a lost port is waited for; poll skips a negative descriptor.
    fds[kReturn].fd = waiting_ ? waiting_->fd() : -1;
    fds[kReturn].revents = 0;
    if (poll(fds, kFdCount, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll", errno);
      return;
    }
    if (fds[kMailbox].revents != 0) mailbox_->Dispatch();
    if (fds[kMqtt].revents != 0 && !publishing_->HandleEvents(err_)) Stop(kExitFailure);
    CheckProgress();
    ReportRecording();
    if (!stopping_ && fds[kSignal].revents != 0) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t n = read(signalFd, &info, sizeof info);
      Stop(kExitOk);
    }
    if (!stopping_ && fds[kDuration].revents != 0) Stop(kExitOk);
    if (!stopping_ && fds[kStale].revents != 0 && TimerFired(timers.stale.get())) {
      session_.StaleTick(Stamp::Now());
    }
    if (!stopping_ && fds[kPoll].revents != 0 && TimerFired(timers.poll.get())) {
      if (waiting_ && retryDue_) LookForReturn();
      SendRequest();
    }
    if (!stopping_ && waiting_ && fds[kReturn].revents != 0) LookForReturn();
  }
}

void Monitor::Fail(const char* call, int error) {
  std::fprintf(err_, "vornel-cli: %s: %s\n", call, std::strerror(error));
  Stop(kExitFailure);
}

intptr_t Monitor::OnMessage(unsigned message, uintptr_t /*wParam*/, intptr_t lParam) {
  auto* sender = reinterpret_cast<CMycomm*>(lParam);
  switch (message) {
    case WM_COMM_READ:
      // After ShutDown the bytes are left behind, as the window does once it let go.
      if (linkOpen_ && sender == comm_) TakeQueued();
      break;
    case WM_COMM_LOST:
      if (sender == comm_) lost_ = true;
      break;
    case WM_COMM_CLOSE:
      if (sender != nullptr) {
        sender->ReleaseHandles();
        delete sender;
      }
      if (sender == comm_) comm_ = nullptr;
      break;
    default:
      break;
  }
  return 0;
}

void Monitor::TakeQueued() {
  session_.TakeQueued(
      [this](uint8_t* buffer, int length) { return comm_->TakeBytes(buffer, length); },
      Stamp::Now());
}

void Monitor::SendRequest() {
  if (!linkOpen_) return;
  if (options_.scan && scanned_ == requests_.size()) {
    // The last ID has had its wait.
    FinishScan();
    return;
  }
  ++scanned_;
  session_.RequestSent(Stamp::Now());
  // One request per tick keeps a shared bus half-duplex: each pack answers alone.
  const StatusRequest& request = requests_[nextRequest_];
  nextRequest_ = (nextRequest_ + 1) % requests_.size();
  // As in the window, a failed write is not retried: the next tick sends again.
  comm_->WriteBytes(request.data(), static_cast<int>(request.size()));
}

uint8_t Monitor::LastAsked() const {
  const std::size_t n = requests_.size();
  return options_.batteryIds[(nextRequest_ + n - 1) % n];
}

void Monitor::FinishScan() {
  std::string found;
  for (const uint8_t id : options_.batteryIds) {
    if (answered_[id]) found += HexBytes(std::span(&id, 1)) + "\n";
  }
  Emit(found);
  if (found.empty()) std::fprintf(err_, "vornel-cli: no pack answered\n");
  Stop(found.empty() ? kExitFailure : kExitOk);
}

void Monitor::Emit(const std::string& text) {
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

void Monitor::Stop(int status) {
  if (stopping_) return;
  stopping_ = true;
  status_ = status;
}

void Monitor::CheckProgress() {
  if (stopping_) return;
  if (session_.done()) {
    Stop(kExitOk);
  } else if (!waiting_ && (lost_ || comm_ == nullptr)) {
    PortLost();
  }
}

void Monitor::ShutDownLink() {
  if (comm_ != nullptr && linkOpen_) {
    linkOpen_ = false;
    comm_->ShutDown();
  }
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (comm_ != nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{mailbox_->fd(), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0) mailbox_->Dispatch();
    if (ready < 0 && errno != EINTR) break;
  }
  if (comm_ != nullptr) {
    // The reader never said goodbye: detached, it can no longer block on us, and the
    // destructor waits for it.
    std::fprintf(err_, "vornel-cli: the port's reader did not stop; closing it anyway\n");
    mailbox_->Detach();
    delete comm_;
    comm_ = nullptr;
  }
}

}  // namespace

int RunMonitor(const CliOptions& options, std::FILE* out, std::FILE* err) {
  Monitor monitor(options, out, err);
  return monitor.Run();
}

}  // namespace vornel::cli
