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

// A node name is kept as given (any UTF-8 text, say "한국 bench") wherever a format allows it:
// the /metrics labels, the live page, the device names and the topic levels. Only where a
// format needs it is it made safe, and NodeNameChanges says so.

// "" when `name` can be a node name: 1 to 64 characters of valid UTF-8 without control
// characters; else why not.
std::string CheckNodeName(std::string_view name);

// The node as one topic level: the wildcards '+' and '#' and the level separator '/' become
// '_'; anything else stays.
std::string NodeTopicLevel(std::string_view node);

// The node as Home Assistant's ids take it (unique_id, default_entity_id, the device's id):
// letters, digits, '-' and '_' are kept, anything else (blanks, dots, non-ASCII) becomes '_';
// a name changed that way gets 8 hex digits of a hash of it, so that two names that differ
// only there do not become one.
std::string NodeIdPart(std::string_view node);

// What a bench would otherwise not notice: one line for each place where the node goes by
// another form than the one given. None for a name every format takes as it is.
std::vector<std::string> NodeNameChanges(std::string_view node);

// Letters, digits, '-' and '_' kept, anything else '_', at most 64 bytes: how a host name
// becomes the default node name.
std::string SanitiseNode(std::string_view name);

// This machine's host name as a node name, sanitised; "vornel" when it has none.
std::string DefaultNodeName();
// The node name the outlets go by: `given`, or DefaultNodeName() when none was given.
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
  std::string node;  // as given
  std::string haPrefix{kDefaultHaPrefix};
  std::string version;                               // the software version shown on the device
  std::chrono::milliseconds pollRound{kPollPeriod};  // time between two requests to one pack
};

// The twenty-one retained discovery messages of one pack: ten sensors, four energy
// counters, seven alarms.
std::vector<Message> DiscoveryMessages(const DiscoveryContext& context, uint8_t id);

}  // namespace vornel::publish
