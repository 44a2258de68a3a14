#include "publish/fleet_publisher.h"

#include <string>

namespace vornel::publish {

FleetPublisher::FleetPublisher(MqttPublisher& mqtt, DiscoveryContext context,
                               const std::vector<uint8_t>& ids)
    : mqtt_(mqtt), context_(std::move(context)) {
  for (const uint8_t id : ids) AddPack(id);
}

void FleetPublisher::AddPack(uint8_t id) {
  if (availability_[id] != Availability::kUnknown) return;
  ids_.push_back(id);
  rounds_[id] = context_.pollRound;
  SendDiscovery(id);
  Set(id, Availability::kDown);
}

void FleetPublisher::SendDiscovery(uint8_t id) {
  DiscoveryContext context = context_;
  context.pollRound = rounds_[id];
  for (Message& m : DiscoveryMessages(context, id)) {
    if (m.retain) {
      mqtt_.SetRetained(m.topic, std::move(m.payload));
    } else {
      mqtt_.Publish(std::move(m.topic), std::move(m.payload));
    }
  }
}

void FleetPublisher::SetPollRound(uint8_t id, std::chrono::milliseconds round) {
  if (availability_[id] == Availability::kUnknown) return;
  // Small drifts of a measured period would resend every retained config for nothing.
  const std::chrono::milliseconds sent = rounds_[id];
  if (2 * (round > sent ? round - sent : sent - round) <= sent) return;
  rounds_[id] = round;
  SendDiscovery(id);
}

void FleetPublisher::OnReply(uint8_t id, std::chrono::system_clock::time_point time,
                             const BatteryStatus& status,
                             const std::optional<energy::EnergyTotals>& energy) {
  // "online" first: a state of a pack shown unavailable would be thrown away.
  Set(id, Availability::kUp);
  mqtt_.Publish(PackStateTopic(context_.node, id), StateJson(id, time, status, energy));
}

void FleetPublisher::OnStale(uint8_t id) {
  Set(id, Availability::kDown);
}

void FleetPublisher::OnPortLost() {
  for (const uint8_t id : ids_) Set(id, Availability::kDown);
}

void FleetPublisher::OnStop() {
  for (const uint8_t id : ids_) Set(id, Availability::kDown);
}

void FleetPublisher::Set(uint8_t id, Availability availability) {
  if (availability_[id] == availability) return;
  availability_[id] = availability;
  mqtt_.SetRetained(PackAvailabilityTopic(context_.node, id),
                    std::string(availability == Availability::kUp ? kOnline : kOffline));
}

}  // namespace vornel::publish
