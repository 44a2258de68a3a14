// What the monitor tells the broker about its packs, on top of an MqttPublisher:
// discovery once per pack (retained, sent again by the publisher on every connection),
// a state message per accepted reply, and each pack's availability when it changes.
//
// Called from the poll cycle's thread only; every call returns without waiting for the
// network (the MqttPublisher queues).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/battery_status.h"
#include "publish/mqtt_publisher.h"
#include "publish/pack_topics.h"

namespace vornel::publish {

class FleetPublisher {
 public:
  // Sends the discovery of every pack and marks each one offline until its first reply.
  FleetPublisher(MqttPublisher& mqtt, DiscoveryContext context, const std::vector<uint8_t>& ids);

  // A pack polled from now on: its discovery, and offline until its first reply.
  void AddPack(uint8_t id);

  // An accepted reply: the state, and "online" when the pack was not.
  void OnReply(uint8_t id, std::chrono::system_clock::time_point time, const BatteryStatus& status);
  // The pack has gone silent (the staleness rule): "offline". Its zeros are no data.
  void OnStale(uint8_t id);
  // The port is gone: every pack "offline".
  void OnPortLost();
  // A clean stop: every pack "offline", so that none stays online after the monitor.
  void OnStop();

 private:
  enum class Availability : uint8_t { kUnknown, kUp, kDown };
  void Set(uint8_t id, Availability availability);

  MqttPublisher& mqtt_;
  DiscoveryContext context_;
  std::vector<uint8_t> ids_;
  std::array<Availability, 256> availability_{};
};

}  // namespace vornel::publish
