#include "outlets/mqtt_sink.h"

#include <algorithm>
#include <chrono>

#include "energy/session_report.h"
#include "history/file_system.h"
#include "history/history_reader.h"
#include "monitor/monitor.h"
#include "publish/broker_url.h"
#include "publish/host_identity.h"
#include "publish/pack_topics.h"
#include "publish/secret.h"
#include "vornel_version.h"

namespace vornel {

MqttSink::MqttSink(const publish::MqttOptions& options, std::vector<uint8_t> ids,
                   std::chrono::milliseconds pollRound, const EnergySink& energy, LoopHooks& loop)
    : options_(options), ids_(std::move(ids)), pollRound_(pollRound), energy_(energy), loop_(loop) {
  options_.node = publish::NodeNameOr(options_.node);
}

MqttSink::~MqttSink() {
  if (baseWorker_.joinable()) {
    stopWorker_ = true;
    baseWorker_.join();
  }
  if (baseMailbox_) {
    loop_.Unwatch(baseMailbox_->fd());
    baseMailbox_->Detach();
  }
  if (watchedFd_ >= 0) loop_.Unwatch(watchedFd_);
  onMessage = nullptr;
  Finish();
}

void MqttSink::Finish() {
  if (!mqtt_ || finished_) return;
  finished_ = true;
  if (fleet_) fleet_->OnStop();
  mqtt_->Stop();  // sends what is queued and "offline", within a short grace
  HandleEvents();
}

std::string MqttSink::Start() {
  publish::PublisherConfig config;
  config.broker = publish::ParseBrokerUrl(options_.url).address;
  config.caFile = options_.caFile;
  config.user = options_.user;
  const publish::LoadedSecret password = publish::LoadPassword(options_.passwordFile);
  if (!password.error.empty()) return password.error;
  if (password.found && options_.user.empty()) {
    return "a password needs a user name: --mqtt-user NAME";
  }
  config.password = password.value;
  config.clientId =
      "vornel-" + publish::NodeIdPart(options_.node) + "-" + std::to_string(publish::ProcessId());
  config.stateQos = options_.qos;
  config.statusTopic = publish::NodeStatusTopic(options_.node);
  config.resendTopic = publish::HaStatusTopic(options_.haPrefix);
  mqtt_ = std::make_unique<publish::MqttPublisher>(config);
  if (std::string error = mqtt_->Start(); !error.empty()) return error;
  watchedFd_ = mqtt_->eventFd();
  loop_.Watch(watchedFd_, [this] { HandleEvents(); });
  const publish::DiscoveryContext context{options_.node, options_.haPrefix, kVersion,
                                          pollRound_};
  fleet_ = std::make_unique<publish::FleetPublisher>(*mqtt_, context, ids_);
  return {};
}

void MqttSink::CountEnergyFrom(const std::string& historyPath) {
  if (baseWorker_.joinable()) return;
  energyBase_.reset();
  // The worker's result comes back through a mailbox of its own, on the owner's thread.
  baseMailbox_ = std::make_shared<NotifyMailbox>();
  loop_.Watch(baseMailbox_->fd(), [mailbox = baseMailbox_] { mailbox->Dispatch(); });
  const int64_t startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  baseWorker_ = std::thread([this, mailbox = baseMailbox_, historyPath, startedMs] {
    std::map<uint8_t, energy::EnergyTotals> base;
    std::string error;
    try {
      if (history::Exists(historyPath)) {
        history::HistoryReader reader(historyPath);
        for (const history::SessionSummary& s : reader.Sessions()) {
          if (stopWorker_) break;
          // This run's own sessions are counted live.
          if (s.startMs >= startedMs) continue;
          // What was counted live, when the file kept it; else worked out from the samples.
          const std::optional<energy::EnergyTotals> counted = reader.Energy(s.id);
          base[s.batteryId] += counted ? *counted : energy::ReportOf(reader, s).totals;
        }
      }
    } catch (const std::exception& e) {
      base.clear();
      error = e.what();
    }
    // Dropped unrun once the sink has gone (its destructor detaches the mailbox).
    mailbox->Post([this, base = std::move(base), error = std::move(error)]() mutable {
      TakeEnergyBase(std::move(base), error);
    });
  });
}

void MqttSink::TakeEnergyBase(std::map<uint8_t, energy::EnergyTotals> base,
                              const std::string& error) {
  energyBase_ = std::move(base);
  if (!error.empty() && onMessage) {
    onMessage("energy counters start from zero: cannot read the history: " + error, false);
  }
}

std::optional<energy::EnergyTotals> MqttSink::EnergyOf(uint8_t id) const {
  if (!energyBase_) return std::nullopt;
  energy::EnergyTotals t = energy_.totals(id);
  if (const auto it = energyBase_->find(id); it != energyBase_->end()) t += it->second;
  return t;
}

void MqttSink::HandleEvents() {
  for (const publish::PublisherEvent& e : mqtt_->TakeEvents()) {
    if (onMessage) onMessage(e.text, e.kind == publish::PublisherEvent::Kind::kFatal);
  }
}

void MqttSink::Announce(const std::vector<uint8_t>& ids) {
  for (const uint8_t id : ids) {
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) continue;
    ids_.push_back(id);
    fleet_->AddPack(id);
  }
}

void MqttSink::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  if (!fleet_) return;
  switch (event.kind) {
    case MonitorEventKind::kOpened:
    case MonitorEventKind::kPortBack:
    case MonitorEventKind::kPacksChanged:
      Announce(monitor.ids());
      for (const uint8_t id : monitor.ids()) fleet_->SetPollRound(id, monitor.RefreshPeriod(id));
      break;
    case MonitorEventKind::kReplyAccepted:
      if (event.values != nullptr) {
        fleet_->OnReply(event.id, event.when.wall, *event.values, EnergyOf(event.id));
      }
      // A value expires after a few of the pack's own periods.
      fleet_->SetPollRound(event.id, monitor.RefreshPeriod(event.id));
      break;
    case MonitorEventKind::kPackSilent:
      fleet_->OnStale(event.id);
      break;
    case MonitorEventKind::kPortLost:
      fleet_->OnPortLost();
      break;
    default:
      break;
  }
}

publish::PublisherStats MqttSink::stats() const {
  return mqtt_ ? mqtt_->stats() : publish::PublisherStats{};
}

std::string MqttSink::StatsLine() const {
  const publish::PublisherStats s = stats();
  return "mqtt: messages sent " + std::to_string(s.sent) + ", dropped " +
         std::to_string(s.dropped) +
         " (states not delivered: queue full while the broker was away, or unsent at the end)\n";
}

}  // namespace vornel
