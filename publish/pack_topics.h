// What a bench publishes, as pure functions: topic names, the state and availability
// payloads, and the Home Assistant discovery messages of one pack.
//
//   vornel/<node>/status              online | offline (retained; offline is the last will)
//   vornel/<node>/<id>/state          one JSON object per accepted reply (not retained)
//   vornel/<node>/<id>/availability   online | offline (retained)
//   <prefix>/sensor|binary_sensor/vornel_<node>_<id>/<field>/config   discovery (retained)
//
// <id> is the battery ID as two upper-case hex digits, HexByte(id).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/energy_totals.h"
#include "protocol/battery_status.h"
#include "protocol/poll_settings.h"

namespace vornel::publish {

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kDefaultHaPrefix = "homeassistant";

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// A node name fit for a topic level and for Home Assistant's ids: letters, digits, '-'
// and '_' are kept, anything else (wildcards '+' '#', '/', blanks, control characters,
// dots, non-ASCII) becomes '_'. At most 64 characters.
std::string SanitiseNode(std::string_view name);

// This machine's host name as a node name, sanitised; "vornel" when it has none.
std::string DefaultNodeName();
// The node name the outlets go by: `given` (already sanitised), or DefaultNodeName() when
// none was given.
std::string NodeNameOr(std::string_view given);

// "" when the prefix can serve as Home Assistant's discovery prefix; else why not.
std::string CheckHaPrefix(std::string_view prefix);

std::string NodeStatusTopic(std::string_view node);
std::string PackStateTopic(std::string_view node, uint8_t id);
std::string PackAvailabilityTopic(std::string_view node, uint8_t id);
std::string HaStatusTopic(std::string_view haPrefix);  // where Home Assistant says online

// The state payload: the fields of a jsonl record (time, the ten raw values, alarms)
// plus "id", and the charge and energy through the pack each way when known (counted across
// restarts: what the energy sensors show, ever increasing). Stale zeros are never published as
// state; availability says it instead.
std::string StateJson(uint8_t id, std::chrono::system_clock::time_point time,
                      const BatteryStatus& status,
                      const std::optional<energy::EnergyTotals>& energy = std::nullopt);

// Three poll rounds in whole seconds, rounded up: a value older than that has expired.
int ExpireAfterSeconds(std::chrono::milliseconds pollRound);

struct DiscoveryContext {
  std::string node;  // sanitised
  std::string haPrefix{kDefaultHaPrefix};
  std::string version;                               // the software version shown on the device
  std::chrono::milliseconds pollRound{kPollPeriod};  // time between two requests to one pack
};

// The twenty-one retained discovery messages of one pack: ten sensors, four energy
// counters, seven alarms.
std::vector<Message> DiscoveryMessages(const DiscoveryContext& context, uint8_t id);

}  // namespace vornel::publish
