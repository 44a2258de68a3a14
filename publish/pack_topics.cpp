#include "publish/pack_topics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <optional>

#include "protocol/record_format.h"

namespace vornel::publish {

namespace {

using json = nlohmann::ordered_json;

struct SensorSpec {
  const char* field;  // key in the state JSON, also the entity's id part
  const char* name;
  const char* deviceClass;  // nullptr: none
  const char* unit;         // nullptr: none
  int divisor;              // raw value / divisor = shown value
  int precision;
  bool diagnostic;
};

// Units as Home Assistant expects them for each device class.
constexpr SensorSpec kSensors[] = {
    {"voltage", "Voltage", "voltage", "V", 100, 2, false},
    {"current", "Current", "current", "A", 100, 2, false},
    {"soc", "State of charge", "battery", "%", 1, 0, false},
    {"soh", "State of health", nullptr, "%", 1, 0, false},
    {"temperature", "Temperature", "temperature", "\u00b0C", 10, 1, false},
    {"stateWord", "State word", nullptr, nullptr, 1, 0, true},
    {"chargeMinutes", "Time to full charge", "duration", "min", 1, 0, false},
    {"dischargeMinutes", "Time to empty", "duration", "min", 1, 0, false},
    {"remainCapacity", "Remaining capacity", nullptr, "Ah", 100, 2, false},
    {"remainEnergy", "Remaining energy", "energy_storage", "Wh", 10, 1, false},
};

// In alarm bit order, as kAlarmKeys.
constexpr const char* kAlarmNames[kAlarmCount] = {"Over-voltage",
                                                  "Under-voltage",
                                                  "Charge over-current",
                                                  "Discharge over-current",
                                                  "High temperature",
                                                  "Low temperature",
                                                  "BMU error"};

std::string DeviceId(const DiscoveryContext& c, uint8_t id) {
  return "vornel_" + c.node + "_" + IdHex(id);
}

json Common(const DiscoveryContext& c, uint8_t id, const std::string& field,
            const std::string& name) {
  const std::string device = DeviceId(c, id);
  return {
      {"name", name},
      {"unique_id", device + "_" + field},
      {"object_id", device + "_" + field},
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
        {"name", "Vornel " + c.node + " pack " + IdHex(id)},
        {"model", "Battery pack, ID " + IdHex(id)},
        {"manufacturer", "Vornel"},
        {"sw_version", c.version}}},
  };
}

std::string ConfigTopic(const DiscoveryContext& c, const char* component, uint8_t id,
                        const std::string& field) {
  return c.haPrefix + "/" + component + "/" + DeviceId(c, id) + "/" + field + "/config";
}

}  // namespace

std::string SanitiseNode(std::string_view name) {
  std::string out;
  for (const char c : name.substr(0, 64)) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out;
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

std::string IdHex(uint8_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[id >> 4], kDigits[id & 0x0F]};
}

std::string NodeStatusTopic(std::string_view node) {
  return "vornel/" + std::string(node) + "/status";
}

std::string PackStateTopic(std::string_view node, uint8_t id) {
  return "vornel/" + std::string(node) + "/" + IdHex(id) + "/state";
}

std::string PackAvailabilityTopic(std::string_view node, uint8_t id) {
  return "vornel/" + std::string(node) + "/" + IdHex(id) + "/availability";
}

std::string HaStatusTopic(std::string_view haPrefix) {
  return std::string(haPrefix) + "/status";
}

std::string StateJson(uint8_t id, std::chrono::system_clock::time_point time,
                      const BatteryStatus& s) {
  json alarms = json::array();
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    if (AlarmRaised(s.stateWord, bit)) alarms.push_back(kAlarmKeys[static_cast<std::size_t>(bit)]);
  }
  // Keys in the order of a jsonl record, "id" first.
  json j = json::object();
  j["id"] = IdHex(id);
  j["time"] = IsoTimeUtc(time);
  j["voltage"] = s.voltage;
  j["current"] = s.current;
  j["soc"] = s.soc;
  j["soh"] = s.soh;
  j["temperature"] = s.temperature;
  j["stateWord"] = s.stateWord;
  j["chargeMinutes"] = s.chargeMinutes;
  j["dischargeMinutes"] = s.dischargeMinutes;
  j["remainCapacity"] = s.remainCapacity;
  j["remainEnergy"] = s.remainEnergy;
  j["alarms"] = std::move(alarms);
  j["stale"] = false;
  return j.dump();
}

int ExpireAfterSeconds(std::chrono::milliseconds pollRound) {
  const long long ms = 3 * pollRound.count();
  return static_cast<int>((ms + 999) / 1000);
}

std::vector<Message> DiscoveryMessages(const DiscoveryContext& c, uint8_t id) {
  std::vector<Message> messages;
  for (const SensorSpec& s : kSensors) {
    json config = Common(c, id, s.field, s.name);
    if (s.divisor == 1) {
      config["value_template"] = std::string("{{ value_json.") + s.field + " }}";
    } else {
      config["value_template"] =
          std::string("{{ value_json.") + s.field + " / " + std::to_string(s.divisor) + " }}";
    }
    if (s.deviceClass) config["device_class"] = s.deviceClass;
    if (s.unit) {
      config["unit_of_measurement"] = s.unit;
      config["state_class"] = "measurement";
      config["suggested_display_precision"] = s.precision;
    }
    if (s.diagnostic) {
      config["entity_category"] = "diagnostic";
      config["value_template"] = std::string("{{ '%04X' | format(value_json.") + s.field + ") }}";
    }
    messages.push_back({ConfigTopic(c, "sensor", id, s.field), config.dump(), true});
  }
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    const std::string key(kAlarmKeys[static_cast<std::size_t>(bit)]);
    json config = Common(c, id, key, kAlarmNames[bit]);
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
