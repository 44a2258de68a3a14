// Publishes what the monitor sees to an MQTT broker: Home Assistant discovery for each
// polled pack, a state message per accepted reply, and each pack's availability. Sets up
// the client from the options and tells what happens to the broker through onMessage.
//
// Owner's thread only; nothing here waits for the network. The one worker reads the
// history's energy totals once at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "energy/energy_counter.h"
#include "outlets/energy_sink.h"
#include "monitor/monitor_events.h"
#include "platform/notify_mailbox.h"
#include "publish/fleet_publisher.h"
#include "publish/mqtt_options.h"
#include "publish/mqtt_publisher.h"

namespace vornel {

class MqttSink : public MonitorSink {
 public:
  // ids: the packs to announce at once; packs polled later are announced when they are.
  // pollRound: how often each is expected to answer, until the monitor knows better.
  // energy: the count the state messages carry; it hears each event before this sink.
  MqttSink(const publish::MqttOptions& options, std::vector<uint8_t> ids,
           std::chrono::milliseconds pollRound, const EnergySink& energy, LoopHooks& loop);
  ~MqttSink() override;

  // Each thing the broker connection says, on the owner's thread. fatal: retrying cannot
  // help (refused credentials, a failed TLS check).
  std::function<void(const std::string& text, bool fatal)> onMessage;

  // Reads the password, connects in the background. "" on success, else the reason.
  std::string Start();

  // The energy counters go on from the sessions this history file holds: read on a
  // worker, and left out of the state until they are known. Without it they start at zero.
  // Once, after Start and before the port opens (sessions begun later are this run's own).
  void CountEnergyFrom(const std::string& historyPath);

  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

  // Every pack offline, what is queued out within a short grace (the rest counted as
  // dropped), the node offline; then the events that came of it, a fatal one included (a
  // run shorter than the connection). Once; the destructor calls it.
  void Finish();

  // One line for --stats.
  std::string StatsLine() const;
  // The counters, for --stats, the status line and metrics.
  publish::PublisherStats stats() const;

 private:
  void HandleEvents();
  void Announce(const std::vector<uint8_t>& ids);
  void TakeEnergyBase(std::map<uint8_t, energy::EnergyTotals> base, const std::string& error);
  std::optional<energy::EnergyTotals> EnergyOf(uint8_t id) const;

  publish::MqttOptions options_;
  std::vector<uint8_t> ids_;
  std::chrono::milliseconds pollRound_;
  const EnergySink& energy_;  // since the port opened
  LoopHooks& loop_;
  int watchedFd_ = -1;
  bool finished_ = false;
  std::unique_ptr<publish::MqttPublisher> mqtt_;
  std::unique_ptr<publish::FleetPublisher> fleet_;

  // What earlier runs counted, per pack; none while the worker reads.
  std::optional<std::map<uint8_t, energy::EnergyTotals>> energyBase_{std::in_place};
  std::shared_ptr<NotifyMailbox> baseMailbox_;  // the worker's result comes back here
  std::thread baseWorker_;
  std::atomic<bool> stopWorker_{false};
};

}  // namespace vornel
