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
#include "platform/port_list.h"
#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "tools/vornel-cli/publishing.h"
#include "tools/vornel-cli/record_format.h"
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

std::string DevicePath(const std::string& port) {
  return port.starts_with('/') ? port : ResolvePortPath(port);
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
    };
    if (options_.raw) {
      session_.onFrame = [this](const ReplyCheck& check) {
        std::fputs(FormatFrameTrace(check).c_str(), err_);
      };
    }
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
  bool StartTimers(Timers& timers);
  void Loop(int signalFd, const Timers& timers);
  // Says which call failed and why, and ends the run with status 1.
  void Fail(const char* call, int error);
  intptr_t OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
  void TakeQueued();
  void SendRequest();
  void FinishScan();
  void Emit(const std::string& text);
  void Stop(int status);
  void CheckProgress();
  void ShutDownLink();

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
  bool stopping_ = false;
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

  Timers timers;
  if (StartTimers(timers)) {
    if (!options_.scan) Emit(FormatHeader(options_.format));
    SendRequest();
    Loop(signalFd.get(), timers);
  }
  ShutDownLink();
  if (options_.stats) {
    std::fputs(session_.stats().Report().c_str(), err_);
    if (publishing_) std::fputs(publishing_->StatsLine().c_str(), err_);
  }
  return status_;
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
  auto comm =
      std::make_unique<CMycomm>(DevicePath(options_.port), options_.baud, "None", "8 Bit", "1 Bit");
  if (!comm->OpenPort(mailbox_)) {
    std::fprintf(err_, "vornel-cli: cannot open %s: %s\n", options_.port.c_str(),
                 comm->LastError().c_str());
    return false;
  }
  comm_ = comm.release();
  linkOpen_ = true;
  return true;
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
  enum { kMailbox, kSignal, kPoll, kStale, kDuration, kMqtt, kFdCount };
  pollfd fds[kFdCount] = {
      {mailbox_->fd(), POLLIN, 0},        {signalFd, POLLIN, 0},
      {timers.poll.get(), POLLIN, 0},     {timers.stale.get(), POLLIN, 0},
      {timers.duration.get(), POLLIN, 0}, {publishing_ ? publishing_->eventFd() : -1, POLLIN, 0},
  };
  while (!stopping_) {
    if (poll(fds, kFdCount, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll", errno);
      return;
    }
    if (fds[kMailbox].revents != 0) mailbox_->Dispatch();
    if (fds[kMqtt].revents != 0 && !publishing_->HandleEvents(err_)) Stop(kExitFailure);
    CheckProgress();
    if (!stopping_ && fds[kSignal].revents != 0) {
      signalfd_siginfo info{};
      [[maybe_unused]] ssize_t n = read(signalFd, &info, sizeof info);
      Stop(kExitOk);
    }
    if (!stopping_ && fds[kDuration].revents != 0) Stop(kExitOk);
    if (!stopping_ && fds[kStale].revents != 0 && TimerFired(timers.stale.get())) {
      session_.StaleTick(Stamp::Now());
    }
    if (!stopping_ && fds[kPoll].revents != 0 && TimerFired(timers.poll.get())) SendRequest();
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
  } else if (lost_ || comm_ == nullptr) {
    std::fprintf(err_, "vornel-cli: lost port %s\n", options_.port.c_str());
    if (publishing_) publishing_->OnPortLost();
    Stop(kExitFailure);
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
