#include "outlets/history_sink.h"

#include <algorithm>
#include <utility>

#include "monitor/monitor.h"

namespace vornel {

namespace {
// The writer waits this long for another program's write lock, never for ever.
constexpr std::chrono::seconds kCloseWait{5};
}  // namespace

HistorySink::HistorySink(std::string path, const EnergySink& energy, LoopHooks& loop)
    : path_(std::move(path)),
      loop_(loop),
      mailbox_(std::make_shared<NotifyMailbox>()),
      energy_(energy),
      stored_(energy.AllTotals()) {
  loop_.Watch(mailbox_->fd(), [this] { mailbox_->Dispatch(); });
}

HistorySink::~HistorySink() {
  if (recorder_ && !closed_) {
    EndAll(EpochMs(std::chrono::system_clock::now()), history::SessionEnd::kClosed);
    recorder_->Flush(kCloseWait);
    recorder_.reset();
  }
  loop_.Unwatch(mailbox_->fd());
  mailbox_->Detach();
}

int64_t HistorySink::currentSession(uint8_t id) const {
  return recorder_ ? recorder_->currentSession(id) : 0;
}

history::RecorderStats HistorySink::stats() const {
  return recorder_ ? recorder_->stats() : history::RecorderStats{};
}

bool HistorySink::Flush(std::chrono::milliseconds limit) {
  if (!recorder_) return true;
  const bool done = recorder_->Flush(limit);
  // A failure of the last commit is told now: the owner's loop may not turn again.
  mailbox_->Dispatch();
  return done;
}

std::string HistorySink::Close(std::chrono::milliseconds limit) {
  if (!recorder_ || closed_) return {};
  closed_ = true;
  EndAll(EpochMs(std::chrono::system_clock::now()), history::SessionEnd::kClosed);
  const uint64_t lost = recorder_->Close(limit);
  mailbox_->Dispatch();
  if (lost == 0) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // A pause on a full disk that outlasted the wait leaves its message in error().
  const bool full = !recorder_->failed() && !recorder_->error().empty();
  return path_ + ": " + std::to_string(lost) + (lost == 1 ? " sample" : " samples") +
         (full ? " not written: there was still no room for them after "
               : " not written: another program held the file's write lock for ") +
         std::to_string(seconds) + " s";
}

std::string HistorySink::error() const {
  return recorder_ ? recorder_->error() : std::string();
}

void HistorySink::Begin(const Monitor& monitor, uint8_t id, int64_t nowMs) {
  if (closed_) return;
  // The file is made on first use by the writer thread; the caller never waits.
  if (!recorder_) {
    history::RecorderOptions options;
    options.errorMailbox = mailbox_;
    options.onPostedError = [this](const std::string& error) {
      if (onError) onError(error);
    };
    options.onPostedResumed = [this](const std::string& message) {
      if (onResumed) onResumed(message);
    };
    recorder_ = std::make_unique<history::Recorder>(path_, std::move(options));
  }
  recorder_->BeginSession({nowMs, monitor.port(), monitor.baud(), id, monitor.config().program},
                          id);
  if (std::find(lanes_.begin(), lanes_.end(), id) == lanes_.end()) lanes_.push_back(id);
}

void HistorySink::EndAll(int64_t nowMs, history::SessionEnd how) {
  for (const uint8_t id : lanes_) recorder_->EndSession(nowMs, how, id);
  lanes_.clear();
}

energy::EnergyTotals HistorySink::CountedSince(uint8_t id) {
  const energy::EnergyTotals now = energy_.totals(id);
  return now - std::exchange(stored_[id], now);
}

void HistorySink::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  const int64_t now = EpochMs(event.when.wall);
  switch (event.kind) {
    case MonitorEventKind::kOpened:
    case MonitorEventKind::kPortBack:
      for (const uint8_t id : monitor.ids()) Begin(monitor, id, now);
      break;
    case MonitorEventKind::kPacksChanged: {
      if (!monitor.IsOpen()) break;
      const std::vector<uint8_t>& ids = monitor.ids();
      for (const uint8_t id : lanes_) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
          recorder_->EndSession(now, history::SessionEnd::kClosed, id);
        }
      }
      std::erase_if(lanes_,
                    [&](uint8_t id) { return std::find(ids.begin(), ids.end(), id) == ids.end(); });
      for (const uint8_t id : ids) {
        if (std::find(lanes_.begin(), lanes_.end(), id) == lanes_.end()) Begin(monitor, id, now);
      }
      break;
    }
    case MonitorEventKind::kReplyAccepted:
      if (recording() && event.values != nullptr) {
        recorder_->Sample(now, *event.values, event.id, CountedSince(event.id));
      }
      break;
    case MonitorEventKind::kFrameRejected:
      // A refused frame names no pack for sure: it counts for the pack last asked.
      if (recording()) {
        const uint8_t lane =
            monitor.ids().size() == 1 ? monitor.ids().front() : monitor.lastAsked();
        recorder_->Rejected(now, event.check->verdict, lane);
      }
      break;
    case MonitorEventKind::kPackSilent:
      // The zeros shown after a silence are no reading: the history keeps the silence.
      if (recording()) recorder_->SilenceBegan(now, event.id);
      break;
    case MonitorEventKind::kPortLost:
      if (recording()) EndAll(now, history::SessionEnd::kLost);
      break;
    case MonitorEventKind::kClosed:
      if (recording()) EndAll(now, history::SessionEnd::kClosed);
      break;
    default:
      break;
  }
}

}  // namespace vornel
