#include "monitor/monitor.h"

#include <algorithm>

#include "comm/messages.h"
#include "platform/port_list.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"
#include "protocol/staleness.h"

namespace vornel {

namespace {

std::string DevicePath(const std::string& port, const PortSources& sources) {
  return port.starts_with('/') ? port : ResolvePortPath(port, sources);
}

// Which device the port is, to find it again once lost. A by-id path names the adapter
// itself; a path in /dev stands for its name there.
DeviceIdentity IdentityOfPort(const std::string& port, const PortSources& sources) {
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
  return IdentityOf(DescribePort(name, sources));
}

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string IdsText(const std::vector<uint8_t>& ids) {
  std::string text;
  for (const uint8_t id : ids) {
    if (!text.empty()) text += ",";
    text += HexByte(id);
  }
  return text;
}

}  // namespace

Monitor::Monitor(LoopHooks& loop, MonitorConfig config) : loop_(loop), config_(std::move(config)) {
  mailbox_ =
      std::make_shared<NotifyMailbox>([this](unsigned message, uintptr_t wParam, intptr_t lParam) {
        return OnMailbox(message, wParam, lParam);
      });
  loop_.Watch(mailbox_->fd(), [this] { mailbox_->Dispatch(); });

  session_.onFrameEnd = [this] { Emit(Event(MonitorEventKind::kFrameEnd)); };
  session_.onFrame = [this](const ReplyCheck& check, uint8_t id) {
    if (bus_) {
      const bool accepted = check.verdict == ReplyVerdict::kAccepted;
      bus_->FrameEnded(std::chrono::steady_clock::now(),
                       accepted ? std::optional<uint8_t>(id) : std::nullopt);
    }
    if (check.verdict == ReplyVerdict::kAccepted) {
      lastAccepted_ = std::chrono::steady_clock::now();
      accepting_ = &check;  // told with its record, right after
      return;
    }
    MonitorEvent event = Event(MonitorEventKind::kFrameRejected, id);
    event.check = &check;
    Emit(std::move(event));
  };
  session_.onBack = [this](uint8_t id) { Emit(Event(MonitorEventKind::kPackBack, id)); };
  session_.onRecord = [this](const StatusRecord& record) {
    MonitorEvent event = Event(
        record.stale ? MonitorEventKind::kPackSilent : MonitorEventKind::kReplyAccepted, record.id);
    event.when.wall = record.time;
    event.values = &record.status;
    if (!record.stale) event.check = accepting_;
    accepting_ = nullptr;
    Emit(std::move(event));
  };
  if (!config_.ownerTicksStale) {
    loop_.SetTimer(&staleClock_, std::chrono::milliseconds(StalenessCount::kTickMs), true,
                   [this] { StaleTick(); });
  }
}

Monitor::~Monitor() {
  sinks_.clear();
  for (const char* clock : {&pollClock_, &staleClock_, &retryClock_, &busClock_}) {
    loop_.KillTimer(clock);
  }
  StopWaiting();
  if (comm_ != nullptr) comm_->ShutDown();
  comm_ = nullptr;
  loop_.Unwatch(mailbox_->fd());
  mailbox_->Detach();
  // Each destructor shuts its link down and waits for its reader.
  ports_.clear();
}

void Monitor::AddSink(MonitorSink* sink) {
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

void Monitor::RemoveSink(MonitorSink* sink) {
  std::erase(sinks_, sink);
}

void Monitor::SetIds(const std::vector<uint8_t>& ids) {
  if (ids.empty() || ids == session_.ids()) return;
  session_.SetIds(ids);
  nextId_ = 0;
  if (bus_) bus_->SetIds(ids, std::chrono::steady_clock::now());
  UpdateExpectedRefresh();
  ArmBusTimer();
  if (engaged_) Emit(Event(MonitorEventKind::kPacksChanged));
}

void Monitor::SetPeriod(std::chrono::milliseconds period) {
  if (period <= std::chrono::milliseconds::zero() || period == period_) return;
  period_ = period;
  if (bus_ && bus_->timing().period > std::chrono::milliseconds::zero()) SetBusTiming(bus_->timing());
  UpdateExpectedRefresh();
  if (polling_) StartPollClock();
}

std::chrono::milliseconds Monitor::ExpectedRefresh() const {
  const auto packs = static_cast<long>(std::max<std::size_t>(session_.ids().size(), 1));
  if (!bus_) return period_ * packs;
  // On a bus each pack is asked once a period at most, and no faster than the line lets
  // every pack have its turn, each waiting at worst for its reply timeout.
  const BusTiming& t = bus_->timing();
  const auto round = std::chrono::ceil<std::chrono::milliseconds>((t.gap + t.replyTimeout) * packs);
  return std::max(t.period > std::chrono::milliseconds::zero() ? t.period : round, round);
}

void Monitor::UpdateExpectedRefresh() {
  session_.SetExpectedRefresh(ExpectedRefresh());
}

MonitorEvent Monitor::Event(MonitorEventKind kind, uint8_t id) const {
  MonitorEvent event;
  event.kind = kind;
  event.when = Stamp::Now();
  event.id = id;
  return event;
}

void Monitor::Emit(MonitorEvent event) {
  // A sink may add or remove sinks while it is told.
  const std::vector<MonitorSink*> sinks = sinks_;
  for (MonitorSink* sink : sinks) {
    if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) {
      sink->OnMonitorEvent(*this, event);
    }
  }
}

CMycomm* Monitor::OpenPortObject(const std::string& name) {
  const std::string path = DevicePath(name, config_.sources);
  auto comm = std::make_unique<CMycomm>(path, baud_, kLineParity, kLineDataBits, kLineStopBits);
  if (comm->OpenPort(mailbox_)) {
    ports_.push_back(std::move(comm));
    return ports_.back().get();
  }
  // Diagnosed now, while the state that made the opening fail is most likely still there.
  if (comm->LastErrorCode() != 0) {
    lastFailure_ = DiagnoseOpenFailure(path, comm->LastErrorCode());
  } else {
    lastFailure_ = OpenDiagnosis{};
    lastFailure_.summary = comm->LastError();
  }
  // The system's words, then what they mean here and what to do.
  lastFailureLine_ = comm->LastError();
  if (lastFailure_.cause != OpenFailureCause::kOther || lastFailureLine_.empty()) {
    lastFailureLine_ += (lastFailureLine_.empty() ? "" : ": ") + lastFailure_.OneLine();
  }
  return nullptr;
}

void Monitor::BeginOpening() {
  session_.ResetStats();
  droppedBefore_ = 0;
  lastAccepted_.reset();
  lastFailure_ = OpenDiagnosis{};
  problem_.clear();
  lost_ = false;
}

void Monitor::EmitOpenFailed(const std::string& text) {
  MonitorEvent event = Event(MonitorEventKind::kOpenFailed);
  event.text = text;
  event.diagnosis = &lastFailure_;
  Emit(std::move(event));
}

bool Monitor::Open() {
  if (engaged_) return IsOpen();
  BeginOpening();
  comm_ = OpenPortObject(port_);
  if (comm_ == nullptr) {
    problem_ = lastFailure_.summary;
    EmitOpenFailed(lastFailureLine_);
    return false;
  }
  engaged_ = true;
  everOpened_ = true;
  pollStart_ = std::chrono::steady_clock::now();
  RestartBus();
  ArmBusTimer();
  // Taken now: once the device is gone, sysfs no longer tells what it was.
  identity_ = IdentityOfPort(port_, config_.sources);
  MonitorEvent event = Event(MonitorEventKind::kOpened);
  event.text = port_;
  Emit(std::move(event));
  return true;
}

bool Monitor::OpenOrWait() {
  if (engaged_) return true;
  const DeviceIdentity identity = IdentityOfPort(port_, config_.sources);
  const bool absent =
      !port_.empty() && !port_.starts_with('/') && !FindPort(identity, config_.sources).has_value();
  if (!absent) return Open();
  BeginOpening();
  everOpened_ = false;
  identity_ = identity;
  engaged_ = true;
  if (!StartWaiting(identity_)) {
    engaged_ = false;
    lastFailure_.summary = problem_;
    EmitOpenFailed(problem_);
    return false;
  }
  EmitWaiting();
  LookForPort();
  return true;
}

void Monitor::Close() {
  if (!engaged_ && !lost_) return;
  StopWaiting();
  if (comm_ != nullptr) {
    // The object stays in ports_ until its reader reports its end.
    comm_->ShutDown();
    comm_ = nullptr;
  }
  engaged_ = false;
  lost_ = false;
  polling_ = false;
  StopPollClock();
  ArmBusTimer();
  problem_.clear();
  Emit(Event(MonitorEventKind::kClosed));
}

void Monitor::SetPolling(bool polling) {
  polling_ = polling;
  if (polling) {
    pollStart_ = std::chrono::steady_clock::now();
    RestartBus();
    StartPollClock();
  } else {
    StopPollClock();
  }
  ArmBusTimer();
}

void Monitor::StartPollClock() {
  // On a bus the schedule's deadlines pace the requests, not a tick.
  if (config_.ownerTicksPoll || bus_) return;
  loop_.SetTimer(&pollClock_, period_, true, [this] { PollTick(); });
}

void Monitor::StopPollClock() {
  loop_.KillTimer(&pollClock_);
}

void Monitor::ArmBusTimer() {
  const auto deadline = BusDeadline();
  if (!deadline) {
    loop_.KillTimer(&busClock_);
    return;
  }
  const auto left = std::max(std::chrono::nanoseconds::zero(),
                             std::chrono::ceil<std::chrono::nanoseconds>(
                                 *deadline - std::chrono::steady_clock::now()));
  loop_.SetTimer(&busClock_, left, false, [this] { ServeBus(); });
}

void Monitor::PollTick() {
  if (comm_ == nullptr || !polling_) return;
  const std::vector<uint8_t>& ids = session_.ids();
  if (nextId_ >= ids.size()) nextId_ = 0;
  const uint8_t id = ids[nextId_];
  // One request per tick keeps a shared bus half-duplex: each pack answers alone.
  nextId_ = (nextId_ + 1) % ids.size();
  SendRequest(id);
}

void Monitor::SetBusTiming(std::optional<BusTiming> timing) {
  bus_.reset();
  if (timing) {
    if (timing->period > std::chrono::milliseconds::zero()) timing->period = period_;
    bus_.emplace(*timing);
    bus_->SetIds(session_.ids(), std::chrono::steady_clock::now());
    StopPollClock();
  } else if (polling_) {
    StartPollClock();
  }
  UpdateExpectedRefresh();
  ArmBusTimer();
}

void Monitor::RestartBus() {
  if (bus_) bus_->Restart(std::chrono::steady_clock::now());
}

void Monitor::ServeBus() {
  if (!bus_ || comm_ == nullptr || !polling_) return;
  if (const std::optional<uint8_t> id = bus_->Take(std::chrono::steady_clock::now())) {
    SendRequest(*id);
  }
  ArmBusTimer();
}

std::optional<std::chrono::steady_clock::time_point> Monitor::BusDeadline() const {
  if (!bus_ || comm_ == nullptr || !polling_) return std::nullopt;
  return bus_->NextDeadline();
}

void Monitor::SendRequest(uint8_t id) {
  lastAsked_ = id;
  const StatusRequest request = BuildStatusRequest(lastAsked_);
  MonitorEvent event = Event(MonitorEventKind::kRequestSent, lastAsked_);
  session_.RequestSent(event.when);
  // A failed write is not retried: the next tick sends again. It is counted and told.
  event.ok = comm_->WriteBytes(request.data(), static_cast<int>(request.size()));
  if (!event.ok) session_.mutableStats().WriteFailed();
  Emit(std::move(event));
}

void Monitor::StaleTick() {
  session_.StaleTick(Stamp::Now());
}

LinkState Monitor::state() const {
  if (comm_ != nullptr) return polling_ ? LinkState::kPolling : LinkState::kOpen;
  if (wait_) return everOpened_ ? LinkState::kReconnecting : LinkState::kWaiting;
  if (lost_) return LinkState::kLost;
  return LinkState::kClosed;
}

LinkStatus Monitor::Status() const {
  const auto now = std::chrono::steady_clock::now();
  LinkStatus status;
  status.port = port_;
  status.baud = baud_;
  status.batteryId = IdsText(session_.ids());
  status.state = state();
  if (lastAccepted_) status.sinceAccepted = SecondsBetween(*lastAccepted_, now);
  if (status.state == LinkState::kPolling) {
    const auto since = lastAccepted_ ? std::max(*lastAccepted_, pollStart_) : pollStart_;
    status.silentFor = SecondsBetween(since, now);
  }
  const LinkStats& stats = session_.stats();
  status.accepted = static_cast<uint64_t>(stats.accepted());
  status.rejected = static_cast<uint64_t>(stats.frameEnds() - stats.accepted());
  status.problem = problem_;
  // The window polls one pack: its limit is the status line's.
  status.staleAfter =
      std::chrono::duration<double>(session_.SilenceLimit(session_.ids().front())).count();
  return status;
}

intptr_t Monitor::OnMailbox(unsigned message, uintptr_t, intptr_t lParam) {
  auto* sender = reinterpret_cast<CMycomm*>(lParam);
  switch (message) {
    case WM_COMM_READ:
      // Once a port is let go, what it still had is left behind.
      if (sender != nullptr && sender == comm_) OnRead();
      break;
    case WM_COMM_LOST:
      if (sender != nullptr && sender == comm_) OnLost(sender);
      break;
    case WM_COMM_CLOSE:
      OnReaderEnded(sender);
      break;
    default:
      break;
  }
  // A frame end frees the line, a lost port ends the schedule's wait.
  ArmBusTimer();
  return 0;
}

void Monitor::OnRead() {
  // The reader waits while we run, so the queue holds just what it announced: take it all.
  session_.TakeQueued(
      [this](uint8_t* buffer, int length) { return comm_->TakeBytes(buffer, length); },
      Stamp::Now());
  if (comm_ != nullptr) {
    session_.mutableStats().SetQueueDropped(droppedBefore_ + comm_->DroppedBytes());
  }
}

// The open port went away (adapter pulled, simulator ended). The choices stay; the object
// is let go and, when reconnecting, the same device is waited for on events: when it is
// listed again, under whatever name, it is opened and polled as before.
void Monitor::OnLost(CMycomm* comm) {
  droppedBefore_ += comm->DroppedBytes();
  // The reader waits in this very message; ShutDown does not wait for it, and it ends
  // with WM_COMM_CLOSE, which releases the object.
  comm->ShutDown();
  comm_ = nullptr;
  MonitorEvent lost = Event(MonitorEventKind::kPortLost);
  lost.text = port_;
  const bool waiting = config_.reconnect && StartWaiting(identity_);
  if (!waiting) {
    lost_ = true;
    engaged_ = false;
    if (config_.reconnect) {
      problem_ = "cannot wait for it: " + problem_;
    } else {
      problem_.clear();
    }
  }
  Emit(std::move(lost));
  if (!waiting) return;
  EmitWaiting();
  // Not yet: the lost object holds the port (and, on Windows, the mark that tells other
  // programs so) until its reader ends; a look now would find our own hold and report it as
  // another program's. The release looks (OnReaderEnded), as does every device event after.
}

void Monitor::OnReaderEnded(CMycomm* comm) {
  if (comm == nullptr) return;
  const auto owned = std::find_if(ports_.begin(), ports_.end(),
                                  [comm](const auto& port) { return port.get() == comm; });
  // Only objects this monitor made are released; anything else is not ours to delete.
  if (owned == ports_.end()) return;
  const bool current = comm == comm_;
  if (current) comm_ = nullptr;
  comm->ReleaseHandles();
  ports_.erase(owned);
  // The port a lost object held is free now: it may be back already.
  if (!current && wait_ && comm_ == nullptr) LookForPort();
  if (current) {
    // The link ended without CLOSE or a loss: it is closed now.
    engaged_ = false;
    polling_ = false;
    StopPollClock();
    problem_.clear();
    StopWaiting();
    Emit(Event(MonitorEventKind::kClosed));
  }
}

bool Monitor::StartWaiting(const DeviceIdentity& identity) {
  std::string error;
  // The watch first, then the look: nothing that happens in between is missed.
  wait_ = PortReturn::Start(identity, config_.sources, &error);
  if (!wait_) {
    problem_ = error;
    return false;
  }
  watchedFd_ = wait_->fd();
  loop_.Watch(watchedFd_, [this] { LookForPort(); });
  loop_.KillTimer(&retryClock_);
  problem_ = "waiting for " + identity.Text();
  return true;
}

void Monitor::EmitWaiting() {
  MonitorEvent event = Event(MonitorEventKind::kWaiting);
  event.text = identity_.Text();
  Emit(std::move(event));
}

void Monitor::StopWaiting() {
  if (watchedFd_ >= 0) loop_.Unwatch(watchedFd_);
  watchedFd_ = -1;
  wait_.reset();
  loop_.KillTimer(&retryClock_);
}

void Monitor::LookForPort() {
  if (!wait_) return;
  // A port object let go but not yet released still holds its port: the release looks.
  if (comm_ == nullptr && !ports_.empty()) return;
  loop_.KillTimer(&retryClock_);
  const std::optional<std::string> name = wait_->Look();
  if (!name) return;
  const std::string before = lastFailure_.summary;
  CMycomm* comm = OpenPortObject(*name);
  if (comm == nullptr) {
    // Listed but not ready (still settling, or held): keep waiting, and look again soon.
    loop_.SetTimer(&retryClock_, kRetryAfter, false, [this] { LookForPort(); });
    if (lastFailure_.summary != before) EmitOpenFailed(lastFailureLine_);
    return;
  }
  StopWaiting();
  comm_ = comm;
  port_ = *name;
  problem_.clear();
  lastFailure_ = OpenDiagnosis{};
  pollStart_ = std::chrono::steady_clock::now();
  RestartBus();
  // A port that was not there at OPEN opens now; one that was lost is back.
  const bool first = !everOpened_;
  if (first) identity_ = IdentityOfPort(port_, config_.sources);
  everOpened_ = true;
  MonitorEvent event = Event(first ? MonitorEventKind::kOpened : MonitorEventKind::kPortBack);
  event.text = port_;
  Emit(std::move(event));
  // Polling goes on at once, then a period after: the values come back without waiting
  // for a tick that may be nearly a period away.
  if (polling_ && !bus_ && comm_ != nullptr) {
    PollTick();
    StartPollClock();
  }
  ArmBusTimer();
}

}  // namespace vornel
