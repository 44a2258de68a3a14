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
#include <optional>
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
  void OnReply(uint8_t id, std::chrono::system_clock::time_point time, const BatteryStatus& status,
               const std::optional<energy::EnergyTotals>& energy = std::nullopt);
  // The time one pack is now polled in: its discovery again, with the expiry it implies,
  // when that differs by more than half from the one it was announced with.
  void SetPollRound(uint8_t id, std::chrono::milliseconds round);
  // The round the pack's discovery was last sent with.
  std::chrono::milliseconds pollRound(uint8_t id) const { return rounds_[id]; }
  // The pack has gone silent (the staleness rule): "offline". Its zeros are no data.
  void OnStale(uint8_t id);
  // The port is gone: every pack "offline".
  void OnPortLost();
  // A clean stop: every pack "offline", so that none stays online after the monitor.
  void OnStop();

 private:
  enum class Availability : uint8_t { kUnknown, kUp, kDown };
  void Set(uint8_t id, Availability availability);
  void SendDiscovery(uint8_t id);

  MqttPublisher& mqtt_;
  DiscoveryContext context_;
  std::vector<uint8_t> ids_;
  std::array<Availability, 256> availability_{};
  std::array<std::chrono::milliseconds, 256> rounds_{};
};

}  // namespace vornel::publish
