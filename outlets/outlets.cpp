#include "outlets/outlets.h"

#include <utility>

#include "publish/pack_topics.h"

namespace vornel {

Outlets::Outlets(Monitor& monitor, LoopHooks& loop, std::function<void(const std::string&)> say)
    : monitor_(monitor), loop_(loop), say_(std::move(say)), messages_(say_) {
  monitor_.AddSink(this);
}

Outlets::~Outlets() {
  monitor_.RemoveSink(this);
  // The page reads the others: it goes first.
  web_.reset();
  mqtt_.reset();
  history_.reset();
}

void Outlets::Say(const std::string& text) const {
  if (say_) say_(monitor_.config().program + ": " + text + "\n");
}

void Outlets::Record(const std::string& path) {
  history_.reset();  // ends its sessions as closed
  historyPath_ = path;
  if (path.empty()) return;
  history_ = std::make_unique<HistorySink>(path, energy_, loop_);
  history_->onError = [this](const std::string& error) {
    Say("not recording: " + error);
    if (onHistoryError) onHistoryError(error);
  };
  history_->onResumed = [this](const std::string& message) {
    Say(message);
    if (onHistoryResumed) onHistoryResumed(message);
  };
  // The energy counters published go on from what earlier runs recorded.
  if (mqtt_) mqtt_->CountEnergyFrom(path);
}

std::string Outlets::Publish(const publish::MqttOptions& options) {
  if (options.url.empty()) return {};
  auto mqtt = std::make_unique<MqttSink>(options, monitor_.ids(), monitor_.ExpectedRefresh(),
                                         energy_, loop_);
  mqtt->onMessage = [this](const std::string& text, bool fatal) {
    Say(text);
    if (fatal && onMqttFatal) onMqttFatal();
  };
  if (std::string error = mqtt->Start(); !error.empty()) return error;
  for (const std::string& line : publish::NodeNameChanges(publish::NodeNameOr(options.node))) {
    Say(line);
  }
  if (!historyPath_.empty()) mqtt->CountEnergyFrom(historyPath_);
  mqtt_ = std::move(mqtt);
  return {};
}

std::string Outlets::Serve(const web::HttpOptions& http, const std::string& node) {
  if (!http.enabled()) return {};
  auto web = std::make_unique<web::WebSink>(publish::NodeNameOr(node));
  if (std::string error = web->Start(http); !error.empty()) return error;
  // Read through at each event: an outlet started or replaced later is seen.
  web->outletCounters = [this] {
    web::OutletCounters counters;
    if (mqtt_) {
      const publish::PublisherStats stats = mqtt_->stats();
      counters.mqttSent = stats.sent;
      counters.mqttDropped = stats.dropped;
    }
    if (history_) {
      const history::RecorderStats stats = history_->stats();
      counters.samplesRecorded = stats.committedSamples;
      counters.samplesDropped = stats.dropped;
    }
    return counters;
  };
  web->packEnergy = [this](uint8_t id) { return energy_.totals(id); };
  web_ = std::move(web);
  Say("serving " + web::HttpUrl(http, web_->port()));
  return {};
}

void Outlets::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  // Each may be dropped by an earlier one's handler (the window's pages replace the history).
  messages_.OnMonitorEvent(monitor, event);
  energy_.OnMonitorEvent(monitor, event);
  if (history_) history_->OnMonitorEvent(monitor, event);
  if (mqtt_) mqtt_->OnMonitorEvent(monitor, event);
  if (web_) web_->OnMonitorEvent(monitor, event);
  if (frontEnd_ != nullptr) frontEnd_->OnMonitorEvent(monitor, event);
}

std::string Outlets::Finish(std::chrono::milliseconds closeWait) {
  // Also for a run that ended before the broker answered: its refusal still counts.
  if (mqtt_) mqtt_->Finish();
  return history_ ? history_->Close(closeWait) : std::string();
}

std::string Outlets::StatsReport() const {
  std::string report = energy_.Report();
  if (mqtt_) report += mqtt_->StatsLine();
  return report;
}

}  // namespace vornel
