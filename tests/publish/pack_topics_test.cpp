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

TEST(Topics, AreLaidOutUnderTheNodeAndThePackId) {
  EXPECT_EQ(NodeStatusTopic("b1"), "vornel/b1/status");
  EXPECT_EQ(PackStateTopic("b1", 0x6A), "vornel/b1/6A/state");
  EXPECT_EQ(PackAvailabilityTopic("b1", 0x05), "vornel/b1/05/availability");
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

TEST(StateJson, CarriesTheRecordFieldsAndTheId) {
  BatteryStatus s;
  s.voltage = 4977;
  s.current = -1234;
  s.soc = 53;
  s.soh = 97;
  s.temperature = -55;
  s.stateWord = 0x45;
  s.dischargeMinutes = 214;
  s.remainCapacity = 5114;
  s.remainEnergy = 25452;
  const auto time =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 1h + 42min + 46s + 143ms;
  const json j = json::parse(StateJson(0x61, time, s));
  EXPECT_EQ(j["id"], "61");
  EXPECT_EQ(j["time"], "2026-12-17T01:42:46.143Z");
  EXPECT_EQ(j["voltage"], 4977);
  EXPECT_EQ(j["current"], -1234);
  EXPECT_EQ(j["temperature"], -55);
  EXPECT_EQ(j["stateWord"], 69);
  EXPECT_EQ(j["remainEnergy"], 25452);
  EXPECT_EQ(j["alarms"], json::array({"overVoltage", "chargeOverCurrent", "bmuError"}));
  EXPECT_EQ(j["stale"], false);
  EXPECT_EQ(j.size(), 14u);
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

TEST_F(Discovery, HasTenSensorsAndSevenAlarmsAllRetained) {
  ASSERT_EQ(messages.size(), 17u);
  std::set<std::string> uniqueIds;
  for (const Message& m : messages) {
    EXPECT_TRUE(m.retain) << m.topic;
    uniqueIds.insert(json::parse(m.payload)["unique_id"].get<std::string>());
  }
  EXPECT_EQ(uniqueIds.size(), 17u);
}

TEST_F(Discovery, SensorsHaveTheClassesAndUnitsHomeAssistantExpects) {
  struct Want {
    const char* deviceClass;
    const char* unit;
  };
  const std::map<std::string, Want> want = {
      {"voltage", {"voltage", "V"}},
      {"current", {"current", "A"}},
      {"soc", {"battery", "%"}},
      {"soh", {nullptr, "%"}},
      {"temperature", {"temperature", "\u00b0C"}},
      {"chargeMinutes", {"duration", "min"}},
      {"dischargeMinutes", {"duration", "min"}},
      {"remainCapacity", {nullptr, "Ah"}},
      {"remainEnergy", {"energy_storage", "Wh"}},
  };
  for (const auto& [field, w] : want) {
    SCOPED_TRACE(field);
    const json c = Config("sensor", field);
    if (w.deviceClass) {
      EXPECT_EQ(c["device_class"], w.deviceClass);
    } else {
      EXPECT_FALSE(c.contains("device_class"));
    }
    EXPECT_EQ(c["unit_of_measurement"], w.unit);
    EXPECT_EQ(c["state_class"], "measurement");
    EXPECT_EQ(c["state_topic"], "vornel/bench1/61/state");
    EXPECT_NE(c["value_template"].get<std::string>().find("value_json." + field),
              std::string::npos);
  }
  EXPECT_EQ(Config("sensor", "voltage")["value_template"], "{{ value_json.voltage / 100 }}");
  EXPECT_EQ(Config("sensor", "temperature")["value_template"], "{{ value_json.temperature / 10 }}");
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
