#include "publish/pack_topics.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "protocol/frame.h"
#include "protocol/record_format.h"
#include "protocol/status_values.h"
#include "publish/host_identity.h"

namespace vornel::publish {

namespace {

using json = nlohmann::ordered_json;

// In alarm bit order, as kAlarmKeys.
constexpr const char* kAlarmNames[kAlarmCount] = {"Over-voltage",
                                                  "Under-voltage",
                                                  "Charge over-current",
                                                  "Discharge over-current",
                                                  "High temperature",
                                                  "Low temperature",
                                                  "BMU error"};

std::string DeviceId(const DiscoveryContext& c, uint8_t id) {
  return "vornel_" + NodeIdPart(c.node) + "_" + HexByte(id);
}

// The length of the UTF-8 sequence that starts with `lead`, 0 when it cannot start one.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

json Common(const DiscoveryContext& c, const char* component, uint8_t id, const std::string& field,
            const std::string& name) {
  const std::string device = DeviceId(c, id);
  return {
      {"name", name},
      {"unique_id", device + "_" + field},
      // Home Assistant's entity id; "object_id" before it is no longer read.
      {"default_entity_id", std::string(component) + "." + device + "_" + field},
      {"state_topic", PackStateTopic(c.node, id)},
      {"availability", json::array({{{"topic", NodeStatusTopic(c.node)},
                                     {"payload_available", kOnline},
                                     {"payload_not_available", kOffline}},
                                    {{"topic", PackAvailabilityTopic(c.node, id)},
                                     {"payload_available", kOnline},
                                     {"payload_not_available", kOffline}}})},
      {"availability_mode", "all"},
      {"expire_after", ExpireAfterSeconds(c.pollRound)},
      {"device",
       {{"identifiers", json::array({device})},
        {"name", "Vornel " + c.node + " pack " + HexByte(id)},
        {"model", "Battery pack, ID " + HexByte(id)},
        {"manufacturer", "Vornel"},
        {"sw_version", c.version}}},
      // Who sent the discovery, for Home Assistant's log.
      {"origin", {{"name", "Vornel"}, {"sw_version", c.version}}},
  };
}

// The counters for Home Assistant's Energy dashboard: key in the state, name, unit, the
// template's divisor into it, and whether it is energy (kWh) or a plain charge.
struct CounterInfo {
  const char* key;
  const char* name;
  const char* unit;
  int divisor;
  bool energy;
};

constexpr CounterInfo kCounters[] = {
    {energy::kChargeWhKey, "Charge energy", "kWh", 1000, true},
    {energy::kDischargeWhKey, "Discharge energy", "kWh", 1000, true},
    {energy::kChargeAhKey, "Charge", "Ah", 1, false},
    {energy::kDischargeAhKey, "Discharge", "Ah", 1, false},
};

// Four places of the unit in the state: far finer than the counter's accuracy, and
// short figures on the wire.
double Rounded(double value) {
  return std::round(value * 10000) / 10000;
}

std::string ConfigTopic(const DiscoveryContext& c, const char* component, uint8_t id,
                        const std::string& field) {
  return c.haPrefix + "/" + component + "/" + DeviceId(c, id) + "/" + field + "/config";
}

}  // namespace

std::string CheckNodeName(std::string_view name) {
  if (name.empty()) return "a node name must not be empty";
  int characters = 0;
  for (std::size_t i = 0; i < name.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const int length = SequenceLength(lead);
    if (length == 0 || i + length > name.size()) return "a node name must be UTF-8 text";
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
        return "a node name must be UTF-8 text";
      }
    }
    // Overlong or surrogate forms of three and four bytes.
    const auto second = length > 1 ? static_cast<unsigned char>(name[i + 1]) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
      return "a node name must be UTF-8 text";
    }
    if (lead < 0x20 || lead == 0x7F || (lead == 0xC2 && second < 0xA0)) {
      return "a node name must not hold control characters";
    }
    i += length;
  }
  if (characters > 64) return "a node name must not be longer than 64 characters";
  return {};
}

std::string NodeTopicLevel(std::string_view node) {
  std::string level(node);
  for (char& c : level) {
    if (c == '/' || c == '+' || c == '#') c = '_';
  }
  return level;
}

std::string NodeIdPart(std::string_view node) {
  std::string id = SanitiseNode(node);
  if (id == node) return id;
  // FNV-1a over the name as given.
  uint32_t hash = 2166136261U;
  for (const char c : node) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "_%08x", hash);
  return id + suffix;
}

std::vector<std::string> NodeNameChanges(std::string_view node) {
  std::vector<std::string> lines;
  const std::string quoted = "'" + std::string(node) + "'";
  if (const std::string level = NodeTopicLevel(node); level != node) {
    lines.push_back("node name " + quoted + " is '" + level + "' in MQTT topics ('/', '+' and " +
                    "'#' cannot stand in one topic level)");
  }
  if (const std::string id = NodeIdPart(node); id != node) {
    lines.push_back("node name " + quoted + " is '" + id + "' in Home Assistant's ids " +
                    "(letters, digits, '-' and '_' only)");
  }
  return lines;
}

std::string SanitiseNode(std::string_view name) {
  std::string out;
  for (const char c : name.substr(0, 64)) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

std::string DefaultNodeName() {
  const std::string name = HostName();
  if (name.empty()) return "vornel";
  const std::string node = SanitiseNode(name);
  return node.empty() ? "vornel" : node;
}

std::string NodeNameOr(std::string_view given) {
  return given.empty() ? DefaultNodeName() : std::string(given);
}

std::string CheckHaPrefix(std::string_view prefix) {
  if (prefix.empty()) return "the discovery prefix must not be empty";
  if (prefix.front() == '/' || prefix.back() == '/') {
    return "the discovery prefix must not start or end with '/'";
  }
  for (const char c : prefix) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '+' || c == '#' || u < 0x20 || u == 0x7F) {
      return "the discovery prefix must not hold '+', '#' or control characters";
    }
  }
  return {};
}

std::string NodeStatusTopic(std::string_view node) {
  return "vornel/" + NodeTopicLevel(node) + "/status";
}

std::string PackStateTopic(std::string_view node, uint8_t id) {
  return "vornel/" + NodeTopicLevel(node) + "/" + HexByte(id) + "/state";
}

std::string PackAvailabilityTopic(std::string_view node, uint8_t id) {
  return "vornel/" + NodeTopicLevel(node) + "/" + HexByte(id) + "/availability";
}

std::string HaStatusTopic(std::string_view haPrefix) {
  return std::string(haPrefix) + "/status";
}

std::string StateJson(uint8_t id, std::chrono::system_clock::time_point time,
                      const BatteryStatus& s, const std::optional<energy::EnergyTotals>& energy) {
  json alarms = json::array();
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    if (AlarmRaised(s.stateWord, bit)) alarms.push_back(kAlarmKeys[static_cast<std::size_t>(bit)]);
  }
  // Keys in the order of a jsonl record, "id" first.
  json j = json::object();
  j["id"] = HexByte(id);
  j["time"] = IsoTimeUtc(time);
  for (const StatusValueInfo& info : kStatusValues) j[info.key] = RawValue(s, info.value);
  j["alarms"] = std::move(alarms);
  j["stale"] = false;
  if (energy) {
    j[energy::kChargeAhKey] = Rounded(energy->chargeAh);
    j[energy::kDischargeAhKey] = Rounded(energy->dischargeAh);
    j[energy::kChargeWhKey] = Rounded(energy->chargeWh);
    j[energy::kDischargeWhKey] = Rounded(energy->dischargeWh);
  }
  return j.dump();
}

int ExpireAfterSeconds(std::chrono::milliseconds pollRound) {
  const long long ms = 3 * pollRound.count();
  return static_cast<int>((ms + 999) / 1000);
}

std::vector<Message> DiscoveryMessages(const DiscoveryContext& c, uint8_t id) {
  std::vector<Message> messages;
  for (const StatusValueInfo& v : kStatusValues) {
    const std::string field(v.key);
    json config = Common(c, "sensor", id, field, std::string(v.haName));
    const int divisor = v.Divisor();
    if (divisor == 1) {
      config["value_template"] = "{{ value_json." + field + " }}";
    } else {
      config["value_template"] = "{{ value_json." + field + " / " + std::to_string(divisor) + " }}";
    }
    if (!v.haDeviceClass.empty()) config["device_class"] = v.haDeviceClass;
    if (!v.haUnit.empty()) {
      config["unit_of_measurement"] = v.haUnit;
      config["state_class"] = "measurement";
      config["suggested_display_precision"] = v.decimals;
    }
    // A word of bits is no measurement: shown as its four hex digits, among diagnostics.
    if (v.form == ValueForm::kHex) {
      config["entity_category"] = "diagnostic";
      config["value_template"] =
          std::string("{{ '") + kHexWordFormat + "' | format(value_json." + field + ") }}";
    }
    messages.push_back({ConfigTopic(c, "sensor", id, field), config.dump(), true});
  }
  for (const CounterInfo& counter : kCounters) {
    const std::string key(counter.key);
    json config = Common(c, "sensor", id, key, counter.name);
    // Until the counts are known (the history is still being read) the state goes without
    // them: unknown then, never a zero that would read as a reset.
    const std::string value =
        counter.divisor == 1 ? "value_json." + key
                             : "(value_json." + key + " / " + std::to_string(counter.divisor) + ")";
    config["value_template"] =
        "{{ " + value + " if value_json." + key + " is defined else none }}";
    if (counter.energy) config["device_class"] = "energy";
    config["unit_of_measurement"] = counter.unit;
    config["state_class"] = "total_increasing";
    config["suggested_display_precision"] = counter.energy ? 3 : 2;
    messages.push_back({ConfigTopic(c, "sensor", id, key), config.dump(), true});
  }
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    const std::string key(kAlarmKeys[static_cast<std::size_t>(bit)]);
    json config = Common(c, "binary_sensor", id, key, kAlarmNames[bit]);
    config["device_class"] = "problem";
    config["entity_category"] = "diagnostic";
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    config["value_template"] = "{{ 'ON' if '" + key + "' in value_json.alarms else 'OFF' }}";
    messages.push_back({ConfigTopic(c, "binary_sensor", id, key), config.dump(), true});
  }
  return messages;
}

}  // namespace vornel::publish
