#include "publish/pack_topics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace vornel::publish {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct NodeCase {
  const char* name;
  std::string raw;
  std::string topicSafe;
};

class NodeNames : public testing::TestWithParam<NodeCase> {};

TEST_P(NodeNames, AreMadeSafeForTopicLevelsAndIds) {
  EXPECT_EQ(SanitiseNode(GetParam().raw), GetParam().topicSafe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeNames,
    testing::Values(NodeCase{"PlainHostNamesStay", "bench-3_a", "bench-3_a"},
                    NodeCase{"WildcardsBecomeUnderscores", "a+b#c", "a_b_c"},
                    NodeCase{"SlashesCannotAddLevels", "lab/bench", "lab_bench"},
                    NodeCase{"ControlCharactersGo", std::string("a\nb\0c", 5), "a_b_c"},
                    NodeCase{"DotsOfDomainNamesGo", "bench.lab.example", "bench_lab_example"},
                    NodeCase{"LongNamesAreCut", std::string(100, 'x'), std::string(64, 'x')}),
    [](const auto& row) { return std::string(row.param.name); });

// No name given: this machine's host name, made safe, and never an empty topic level.
TEST(NodeNames, DefaultToTheHostNameMadeSafe) {
  const std::string node = DefaultNodeName();
  EXPECT_FALSE(node.empty());
  EXPECT_EQ(SanitiseNode(node), node);
  EXPECT_EQ(NodeNameOr(""), node);
  EXPECT_EQ(NodeNameOr("bench1"), "bench1");
}

// A bench may be named in any language; only what would break a format is refused.
TEST(NodeNames, AreAnyShortUtf8TextWithoutControlCharacters) {
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {"한국 bench", true},
      {"bench.lab.example", true},
      {"lab/bench #2", true},
      {std::string(64, 'x'), true},
      {[] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "한";
         return s;
       }(),
       true},
      {std::string(65, 'x'), false},
      {"", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85" "b", false},  // NEL, a C1 control character
      {"\xff", false},
      {"\xed\xa0\x80", false},  // a UTF-16 surrogate written as UTF-8
      {"\xc0\xaf", false},      // an overlong '/'
      {"\xea\xb0", false},      // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckNodeName(c.name).empty(), c.taken) << c.name;
  }
}

// Kept as written where the format allows, changed only where it must be, and said so.
TEST(NodeNames, AreChangedOnlyWhereAFormatNeedsItAndSaySo) {
  const struct {
    std::string name;
    std::string topicLevel;
    std::string idStart;  // the id, or its start before the hash
    std::size_t changes;
  } cases[] = {
      {"bench-3_a", "bench-3_a", "bench-3_a", 0},
      {"한국 bench", "한국 bench", "_______bench_", 1},
      {"lab/bench+1#", "lab_bench_1_", "lab_bench_1__", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeTopicLevel(c.name), c.topicLevel) << c.name;
    EXPECT_TRUE(NodeIdPart(c.name).starts_with(c.idStart)) << NodeIdPart(c.name);
    EXPECT_EQ(NodeIdPart(c.name).find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos)
        << NodeIdPart(c.name);
    EXPECT_EQ(NodeNameChanges(c.name).size(), c.changes) << c.name;
  }
  // Names that differ only where the ids cannot show it still get ids of their own.
  EXPECT_NE(NodeIdPart("한국 bench"), NodeIdPart("서울 bench"));
  EXPECT_EQ(NodeIdPart("한국 bench"), NodeIdPart("한국 bench"));
  EXPECT_NE(NodeIdPart("bench.1"), NodeIdPart("bench_1"));
}

TEST(Topics, AreLaidOutUnderTheNodeAndThePackId) {
  EXPECT_EQ(NodeStatusTopic("b1"), "vornel/b1/status");
  EXPECT_EQ(PackStateTopic("b1", 0x6A), "vornel/b1/6A/state");
  EXPECT_EQ(PackAvailabilityTopic("b1", 0x05), "vornel/b1/05/availability");
  EXPECT_EQ(PackStateTopic("한국 bench", 0x60), "vornel/한국 bench/60/state");
  EXPECT_EQ(NodeStatusTopic("lab/b#1"), "vornel/lab_b_1/status");
  EXPECT_EQ(HaStatusTopic("homeassistant"), "homeassistant/status");
}

TEST(HaPrefix, RefusesWhatWouldBreakTopics) {
  EXPECT_EQ(CheckHaPrefix("homeassistant"), "");
  EXPECT_EQ(CheckHaPrefix("lab/ha"), "");
  EXPECT_NE(CheckHaPrefix(""), "");
  EXPECT_NE(CheckHaPrefix("ha/"), "");
  EXPECT_NE(CheckHaPrefix("ha/#"), "");
  EXPECT_NE(CheckHaPrefix("h+a"), "");
}

// Every field with a value of its own, so that one field carrying another's shows.
TEST(StateJson, CarriesEachRecordFieldWithItsOwnValueAndTheId) {
  BatteryStatus s;
  s.voltage = 4977;
  s.current = -1234;
  s.soc = 53;
  s.stateWord = 0x45;
  s.chargeMinutes = 71;
  s.dischargeMinutes = 214;
  s.temperature = -55;
  s.soh = 97;
  s.remainCapacity = 5114;
  s.remainEnergy = 25452;
  const auto time =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 1h + 42min + 46s + 143ms;
  const json j = json::parse(StateJson(0x61, time, s));
  const std::map<std::string, json> want = {
      {"id", "61"},
      {"time", "2026-12-17T01:42:46.143Z"},
      {"voltage", 4977},
      {"current", -1234},
      {"soc", 53},
      {"stateWord", 69},
      {"chargeMinutes", 71},
      {"dischargeMinutes", 214},
      {"temperature", -55},
      {"soh", 97},
      {"remainCapacity", 5114},
      {"remainEnergy", 25452},
      {"alarms", json::array({"overVoltage", "chargeOverCurrent", "bmuError"})},
      {"stale", false},
  };
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(j.contains(key));
    EXPECT_EQ(j[key], value);
  }
  EXPECT_EQ(j.size(), want.size());
}

struct ExpireCase {
  const char* name;
  std::chrono::milliseconds round;
  int seconds;
};

class ExpireAfter : public testing::TestWithParam<ExpireCase> {};

TEST_P(ExpireAfter, IsThreePollRoundsRoundedUp) {
  EXPECT_EQ(ExpireAfterSeconds(GetParam().round), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpireAfter,
                         testing::Values(ExpireCase{"OnePack", 500ms, 2},
                                         ExpireCase{"ThreePacks", 1500ms, 5},
                                         ExpireCase{"ThirtyTwoPacks", 16000ms, 48}),
                         [](const auto& row) { return std::string(row.param.name); });

class Discovery : public testing::Test {
 protected:
  DiscoveryContext context{"bench1", "ha", "1.0", 1500ms};
  std::vector<Message> messages = DiscoveryMessages(context, 0x61);

  json Config(const std::string& component, const std::string& field) {
    const std::string topic = "ha/" + component + "/vornel_bench1_61/" + field + "/config";
    for (const Message& m : messages) {
      if (m.topic == topic) return json::parse(m.payload);
    }
    ADD_FAILURE() << "no message on " << topic;
    return json::object();
  }
};

TEST_F(Discovery, HasTenSensorsFourCountersAndSevenAlarmsAllRetained) {
  ASSERT_EQ(messages.size(), 21u);
  std::set<std::string> uniqueIds;
  for (const Message& m : messages) {
    EXPECT_TRUE(m.retain) << m.topic;
    uniqueIds.insert(json::parse(m.payload)["unique_id"].get<std::string>());
  }
  EXPECT_EQ(uniqueIds.size(), 21u);
}

// A bench named in Korean: its topics and the names Home Assistant shows keep the name,
// its ids and topics of discovery take the safe form.
TEST(DiscoveryOfANodeNamedInKorean, KeepsTheNameWhereHomeAssistantShowsIt) {
  const DiscoveryContext context{"한국 bench", "ha", "1.0", 500ms};
  const std::string id = NodeIdPart(context.node);
  for (const Message& m : DiscoveryMessages(context, 0x60)) {
    const json config = json::parse(m.payload);
    EXPECT_TRUE(m.topic.starts_with("ha/")) << m.topic;
    EXPECT_NE(m.topic.find("/vornel_" + id + "_60/"), std::string::npos) << m.topic;
    EXPECT_TRUE(config["unique_id"].get<std::string>().starts_with("vornel_" + id + "_60_"));
    EXPECT_EQ(config["state_topic"], "vornel/한국 bench/60/state");
    EXPECT_EQ(config["device"]["name"], "Vornel 한국 bench pack 60");
  }
}

// What Home Assistant shows for each value: the raw integer scaled by its template, in
// its unit, with its class. A wrong divisor shows a value ten times off.
struct SensorRow {
  const char* field;
  const char* valueTemplate;
  const char* unit;         // nullptr: none
  const char* deviceClass;  // nullptr: none
  int precision;            // suggested_display_precision; -1: none
};

constexpr SensorRow kSensors[] = {
    {"voltage", "{{ value_json.voltage / 100 }}", "V", "voltage", 2},
    {"current", "{{ value_json.current / 100 }}", "A", "current", 2},
    {"soc", "{{ value_json.soc }}", "%", "battery", 0},
    {"soh", "{{ value_json.soh }}", "%", nullptr, 0},
    {"temperature", "{{ value_json.temperature / 10 }}", "\u00b0C", "temperature", 1},
    {"stateWord", "{{ '%04X' | format(value_json.stateWord) }}", nullptr, nullptr, -1},
    {"chargeMinutes", "{{ value_json.chargeMinutes }}", "min", "duration", 0},
    {"dischargeMinutes", "{{ value_json.dischargeMinutes }}", "min", "duration", 0},
    {"remainCapacity", "{{ value_json.remainCapacity / 100 }}", "Ah", nullptr, 2},
    {"remainEnergy", "{{ value_json.remainEnergy / 10 }}", "Wh", "energy_storage", 1},
};

TEST_F(Discovery, EachSensorScalesItsValueIntoItsUnitAndClass) {
  std::size_t sensors = 0;
  for (const Message& m : messages) sensors += m.topic.starts_with("ha/sensor/") ? 1 : 0;
  EXPECT_EQ(sensors, std::size(kSensors) + 4);
  for (const SensorRow& row : kSensors) {
    SCOPED_TRACE(row.field);
    const json c = Config("sensor", row.field);
    EXPECT_EQ(c["value_template"], row.valueTemplate);
    EXPECT_EQ(c["state_topic"], "vornel/bench1/61/state");
    const auto optional = [&](const char* key, const char* want) {
      if (want) {
        EXPECT_EQ(c.value(key, json()), json(want)) << key;
      } else {
        EXPECT_FALSE(c.contains(key)) << key;
      }
    };
    optional("device_class", row.deviceClass);
    optional("unit_of_measurement", row.unit);
    optional("state_class", row.unit ? "measurement" : nullptr);
    if (row.precision >= 0) {
      EXPECT_EQ(c.value("suggested_display_precision", -1), row.precision);
    } else {
      EXPECT_FALSE(c.contains("suggested_display_precision"));
    }
  }
}

// The counters for the Energy dashboard: ever increasing, in the units it takes, and
// unknown (not zero, which would read as a reset) while the state goes without them.
struct CounterRow {
  const char* field;
  const char* valueTemplate;
  const char* unit;
  const char* deviceClass;  // nullptr: none
};

constexpr CounterRow kCounterRows[] = {
    {"chargedWh", "{{ (value_json.chargedWh / 1000) if value_json.chargedWh is defined else none }}",
     "kWh", "energy"},
    {"dischargedWh",
     "{{ (value_json.dischargedWh / 1000) if value_json.dischargedWh is defined else none }}",
     "kWh", "energy"},
    {"chargedAh", "{{ value_json.chargedAh if value_json.chargedAh is defined else none }}", "Ah",
     nullptr},
    {"dischargedAh", "{{ value_json.dischargedAh if value_json.dischargedAh is defined else none }}",
     "Ah", nullptr},
};

TEST_F(Discovery, EachEnergyCounterIsTotalIncreasingInItsUnit) {
  for (const CounterRow& row : kCounterRows) {
    SCOPED_TRACE(row.field);
    const json c = Config("sensor", row.field);
    EXPECT_EQ(c["value_template"], row.valueTemplate);
    EXPECT_EQ(c["state_topic"], "vornel/bench1/61/state");
    EXPECT_EQ(c["unit_of_measurement"], row.unit);
    EXPECT_EQ(c["state_class"], "total_increasing");
    if (row.deviceClass) {
      EXPECT_EQ(c.value("device_class", ""), row.deviceClass);
    } else {
      EXPECT_FALSE(c.contains("device_class"));
    }
  }
}

TEST(StateJson, CarriesTheEnergyCountsOnlyWhenKnown) {
  const auto time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17};
  EXPECT_FALSE(json::parse(StateJson(0x61, time, BatteryStatus{})).contains("chargedWh"));
  const json j = json::parse(StateJson(0x61, time, BatteryStatus{},
                                       energy::EnergyTotals{1.25, 3.5, 62.123456, 170.00004}));
  const std::map<std::string, double> want = {
      {"chargedAh", 1.25}, {"dischargedAh", 3.5}, {"chargedWh", 62.1235}, {"dischargedWh", 170}};
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    EXPECT_DOUBLE_EQ(j.value(key, -1.0), value);
  }
}

// Home Assistant's documented discovery schema, as far as these configs use it: units each
// sensor device class accepts, the state classes it allows, the binary sensor classes.
const std::map<std::string, std::set<std::string>> kUnitsOfClass = {
    {"voltage", {"V", "mV", "\u00b5V", "kV", "MV"}},
    {"current", {"A", "mA"}},
    {"battery", {"%"}},
    {"temperature", {"\u00b0C", "\u00b0F", "K"}},
    {"duration", {"d", "h", "min", "s", "ms"}},
    {"energy_storage", {"Wh", "kWh", "MWh", "GWh", "TWh", "mWh", "MJ", "GJ", "cal", "kcal", "Mcal",
                        "Gcal"}},
    {"energy", {"Wh", "kWh", "MWh", "GWh", "TWh", "mWh", "J", "kJ", "MJ", "GJ", "cal", "kcal",
                "Mcal", "Gcal"}},
};
const std::map<std::string, std::set<std::string>> kStateClassesOfClass = {
    {"voltage", {"measurement"}},     {"current", {"measurement"}},
    {"battery", {"measurement"}},     {"temperature", {"measurement"}},
    {"duration", {"measurement", "total", "total_increasing"}},
    {"energy_storage", {"measurement"}},
    {"energy", {"total", "total_increasing"}},
};
const std::set<std::string> kBinaryClasses = {"battery", "problem", "safety", "power", "running"};
const std::set<std::string> kEntityCategories = {"config", "diagnostic"};

TEST_F(Discovery, EveryConfigFollowsHomeAssistantsSchema) {
  for (const Message& m : messages) {
    SCOPED_TRACE(m.topic);
    const json c = json::parse(m.payload);
    const std::string component = m.topic.substr(3, m.topic.find('/', 3) - 3);
    ASSERT_TRUE(component == "sensor" || component == "binary_sensor");
    // Required, or needed for an entity that can be renamed and grouped in a device.
    for (const char* key : {"state_topic", "unique_id", "name", "device", "origin"}) {
      EXPECT_TRUE(c.contains(key)) << key;
    }
    EXPECT_FALSE(c.contains("object_id")) << "no longer read; default_entity_id replaces it";
    EXPECT_EQ(c.value("default_entity_id", ""),
              component + "." + c.value("unique_id", std::string("?")));
    EXPECT_EQ(c["origin"].value("name", ""), "Vornel");
    EXPECT_FALSE(c["device"]["identifiers"].empty());
    for (const json& a : c["availability"]) EXPECT_TRUE(a.contains("topic"));
    if (c.contains("entity_category")) {
      EXPECT_TRUE(kEntityCategories.contains(c["entity_category"].get<std::string>()));
    }
    if (component == "binary_sensor") {
      EXPECT_TRUE(kBinaryClasses.contains(c.value("device_class", "")));
      EXPECT_FALSE(c.contains("unit_of_measurement"));
      continue;
    }
    if (!c.contains("device_class")) continue;
    const std::string deviceClass = c["device_class"];
    ASSERT_TRUE(kUnitsOfClass.contains(deviceClass)) << deviceClass;
    EXPECT_TRUE(kUnitsOfClass.at(deviceClass).contains(c.value("unit_of_measurement", "")));
    EXPECT_TRUE(kStateClassesOfClass.at(deviceClass).contains(c.value("state_class", "")));
  }
}

TEST_F(Discovery, TheStateWordIsAPlainDiagnosticSensor) {
  const json c = Config("sensor", "stateWord");
  EXPECT_EQ(c["entity_category"], "diagnostic");
  EXPECT_FALSE(c.contains("device_class"));
  EXPECT_FALSE(c.contains("unit_of_measurement"));
  EXPECT_FALSE(c.contains("state_class"));
}

TEST_F(Discovery, AlarmsAreDiagnosticProblemBinarySensors) {
  for (std::string_view key : kAlarmKeys) {
    SCOPED_TRACE(key);
    const json c = Config("binary_sensor", std::string(key));
    EXPECT_EQ(c["device_class"], "problem");
    EXPECT_EQ(c["entity_category"], "diagnostic");
    EXPECT_EQ(c["value_template"],
              "{{ 'ON' if '" + std::string(key) + "' in value_json.alarms else 'OFF' }}");
    EXPECT_EQ(c["payload_on"], "ON");
    EXPECT_EQ(c["payload_off"], "OFF");
  }
}

TEST_F(Discovery, EveryEntityBelongsToThePackDeviceAndFollowsBothAvailabilities) {
  for (const Message& m : messages) {
    SCOPED_TRACE(m.topic);
    const json c = json::parse(m.payload);
    EXPECT_EQ(c["device"]["identifiers"], json::array({"vornel_bench1_61"}));
    EXPECT_EQ(c["device"]["sw_version"], "1.0");
    EXPECT_TRUE(c["device"].contains("name"));
    EXPECT_TRUE(c["device"].contains("model"));
    EXPECT_EQ(c["availability_mode"], "all");
    ASSERT_EQ(c["availability"].size(), 2u);
    EXPECT_EQ(c["availability"][0]["topic"], "vornel/bench1/status");
    EXPECT_EQ(c["availability"][1]["topic"], "vornel/bench1/61/availability");
    EXPECT_EQ(c["expire_after"], 5);
  }
}

}  // namespace
}  // namespace vornel::publish
