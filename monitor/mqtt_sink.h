// Publishes what the monitor sees to an MQTT broker: Home Assistant discovery for each
// polled pack, a state message per accepted reply, and each pack's availability. Sets up
// the client from the options and tells what happens to the broker through onMessage.
//
// Owner's thread only; nothing here waits for the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_events.h"
#include "publish/fleet_publisher.h"
#include "publish/mqtt_options.h"
#include "publish/mqtt_publisher.h"

namespace vornel {

class MqttSink : public MonitorSink {
 public:
  // ids: the packs to announce at once; packs polled later are announced when they are.
  MqttSink(const publish::MqttOptions& options, std::vector<uint8_t> ids, LoopHooks& loop);
  ~MqttSink() override;

  // Each thing the broker connection says, on the owner's thread. fatal: retrying cannot
  // help (refused credentials, a failed TLS check).
  std::function<void(const std::string& text, bool fatal)> onMessage;

  // Reads the password, connects in the background. "" on success, else the reason.
  std::string Start();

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

  publish::MqttOptions options_;
  std::vector<uint8_t> ids_;
  LoopHooks& loop_;
  int watchedFd_ = -1;
  bool finished_ = false;
  std::unique_ptr<publish::MqttPublisher> mqtt_;
  std::unique_ptr<publish::FleetPublisher> fleet_;
};

// This machine's host name as a node name ("vornel" when it has none).
std::string DefaultNodeName();

}  // namespace vornel
