// vornel-cli publishing to a real mosquitto broker, with vornel-sim as the pack.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_subscriber.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 15s;

bool Has(const std::vector<Received>& all, const std::string& topic, const std::string& payload,
         bool retain) {
  for (const Received& r : all) {
    if (r.topic == topic && r.payload == payload && r.retain == retain) return true;
  }
  return false;
}

class CliMqtt : public testing::Test {
 protected:
  CliMqtt() {
    passwordFile_ = broker_.folder() + "/cli-password";
    std::ofstream(passwordFile_) << MosquittoBroker::kPassword << "\n";
    unsetenv("VORNEL_MQTT_PASSWORD");
  }
  ~CliMqtt() override {
    if (sim_) {
      sim_->Signal(SIGTERM);
      sim_->Wait(kLimit);
    }
  }

  void StartSim(std::vector<std::string> extra) {
    std::vector<std::string> args = {VORNEL_SIM_PATH, "--no-announce", "--voltage", "5120"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(args);
    const std::regex announced(R"(vornel-sim: packs? [0-9A-F ]+ on (/dev/pts/\d+))");
    const std::optional<std::string> line = sim_->FirstLine(kLimit);
    ASSERT_TRUE(line) << sim_->err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, announced)) << *line;
    pty_ = m[1];
  }

  std::vector<std::string> Cli(std::vector<std::string> extra) {
    std::vector<std::string> args = {VORNEL_CLI_PATH, "--port", pty_, "--node", "bench7"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string AuthUrl() const { return "mqtt://127.0.0.1:" + std::to_string(broker_.authPort()); }

  MosquittoBroker broker_;
  std::string passwordFile_;
  std::unique_ptr<ChildProcess> sim_;
  std::string pty_;
};

TEST_F(CliMqtt, PublishesDiscoveryStateAndAvailabilityAndLeavesTheNodeOffline) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/#", "homeassistant/#"});
  StartSim({});
  ChildProcess cli(Cli({"--count", "3", "--stats", "--mqtt", AuthUrl(), "--mqtt-user",
                        MosquittoBroker::kUser, "--mqtt-password-file", passwordFile_}));
  ASSERT_EQ(cli.Wait(kLimit), 0) << cli.err();
  EXPECT_NE(cli.err().find("mqtt: messages sent"), std::string::npos) << cli.err();
  EXPECT_NE(cli.err().find("dropped 0"), std::string::npos) << cli.err();
  ASSERT_TRUE(sub.WaitFor([](const auto& all) {
    int configs = 0;
    int states = 0;
    for (const Received& r : all) {
      configs += r.topic.starts_with("homeassistant/") && r.retain ? 1 : 0;
      states += r.topic == "vornel/bench7/60/state" && !r.retain ? 1 : 0;
    }
    return configs == 21 && states == 3 &&
           Has(all, "vornel/bench7/60/availability", "online", true) &&
           Has(all, "vornel/bench7/status", "offline", true);
  }));
  // A clean stop leaves no pack online.
  Received availability;
  ASSERT_TRUE(sub.Last("vornel/bench7/60/availability", availability));
  EXPECT_EQ(availability.payload, "offline");
  Received state;
  ASSERT_TRUE(sub.Last("vornel/bench7/60/state", state));
  const json j = json::parse(state.payload);
  EXPECT_EQ(j["id"], "60");
  EXPECT_EQ(j["voltage"], 5120);
  Received config;
  ASSERT_TRUE(sub.Last("homeassistant/sensor/vornel_bench7_60/voltage/config", config));
  const json c = json::parse(config.payload);
  EXPECT_EQ(c["state_topic"], "vornel/bench7/60/state");
  EXPECT_EQ(c["device"]["sw_version"], VORNEL_VERSION);
}

// A bench named in Korean keeps its name in the topics and the names Home Assistant shows;
// the ids take a safe form, and the run says so.
TEST_F(CliMqtt, KeepsTheNodeNameAsWrittenAndSaysWhereItIsChanged) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/#", "homeassistant/#"});
  StartSim({});
  std::vector<std::string> args = Cli({"--count", "2", "--mqtt",
                                       "mqtt://127.0.0.1:" + std::to_string(broker_.plainPort())});
  args[4] = "한국 bench";  // the value of --node
  ChildProcess cli(args);
  ASSERT_EQ(cli.Wait(kLimit), 0) << cli.err();
  EXPECT_NE(cli.err().find("node name '한국 bench' is '_______bench_"), std::string::npos)
      << cli.err();
  EXPECT_NE(cli.err().find("in Home Assistant's ids"), std::string::npos) << cli.err();
  ASSERT_TRUE(sub.WaitFor([](const auto& all) {
    bool state = false;
    bool config = false;
    for (const Received& r : all) {
      state = state || r.topic == "vornel/한국 bench/60/state";
      config = config || (r.topic.starts_with("homeassistant/sensor/vornel_") &&
                          r.topic.ends_with("_60/voltage/config") &&
                          json::parse(r.payload)["device"]["name"] == "Vornel 한국 bench pack 60");
    }
    return state && config;
  }));
}

// Home Assistant's energy sensors must never fall back: a run that records goes on from
// what the earlier runs put in the history.
TEST_F(CliMqtt, EnergyCountersGoOnFromTheHistoryOfEarlierRuns) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/bench7/60/state"});
  StartSim({"--current", "2500"});
  const std::string history = broker_.folder() + "/history.sqlite";
  const auto run = [&] {
    ChildProcess cli(Cli({"--count", "4", "--record=" + history, "--mqtt",
                          "mqtt://127.0.0.1:" + std::to_string(broker_.plainPort())}));
    ASSERT_EQ(cli.Wait(kLimit), 0) << cli.err();
  };
  const auto charged = [](const std::vector<Received>& all) {
    std::vector<double> wh;
    for (const Received& r : all) {
      const json j = json::parse(r.payload);
      if (j.contains("chargedWh")) wh.push_back(j["chargedWh"].get<double>());
    }
    return wh;
  };
  run();
  ASSERT_TRUE(sub.WaitFor([](const auto& all) { return all.size() == 4; }));
  const std::vector<double> first = charged(sub.messages());
  ASSERT_FALSE(first.empty());
  EXPECT_GT(first.back(), 0);
  run();
  ASSERT_TRUE(sub.WaitFor([](const auto& all) { return all.size() == 8; }));
  const std::vector<double> all = charged(sub.messages());
  ASSERT_GT(all.size(), first.size());
  // Never down, not even by a hair: the second run goes on from what the first published
  // last, and ends near twice it, as it ran as long.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i], all[i - 1]) << i;
  EXPECT_GT(all.back(), 1.5 * first.back());
}

// The broker receives the state messages at the QoS asked for; discovery and availability
// stay at QoS 1 whatever it is.
struct QosRow {
  const char* name;
  std::vector<std::string> args;
  int stateQos;
};

void PrintTo(const QosRow& row, std::ostream* out) {
  *out << row.name;
}

class CliMqttQos : public CliMqtt, public testing::WithParamInterface<QosRow> {};

TEST_P(CliMqttQos, StateMessagesReachTheBrokerAtTheChosenQos) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/#", "homeassistant/#"});
  StartSim({});
  std::vector<std::string> args = {"--count", "3", "--mqtt",
                                   "mqtt://127.0.0.1:" + std::to_string(broker_.plainPort())};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ChildProcess cli(Cli(args));
  ASSERT_EQ(cli.Wait(kLimit), 0) << cli.err();
  ASSERT_TRUE(sub.WaitFor([](const auto& all) {
    int states = 0;
    for (const Received& r : all) states += r.topic == "vornel/bench7/60/state" ? 1 : 0;
    return states == 3;
  }));
  int retained = 0;
  for (const Received& r : sub.messages()) {
    if (r.topic == "vornel/bench7/60/state") {
      EXPECT_EQ(r.qos, GetParam().stateQos) << r.payload;
    } else if (r.retain) {
      ++retained;
      EXPECT_EQ(r.qos, 1) << r.topic;
    }
  }
  EXPECT_GT(retained, 0);
}

INSTANTIATE_TEST_SUITE_P(Qos, CliMqttQos,
                         testing::Values(QosRow{"ByDefaultOne", {}, 1},
                                         QosRow{"AskedZero", {"--mqtt-qos", "0"}, 0},
                                         QosRow{"AskedOne", {"--mqtt-qos", "1"}, 1}),
                         [](const auto& row) { return row.param.name; });

TEST_F(CliMqtt, ASilentPackGoesOfflineWhileTheNodeStaysOnline) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/#"});
  StartSim({"--silence-after", "1"});
  ChildProcess cli(Cli(
      {"--duration", "6", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker_.plainPort())}));
  EXPECT_TRUE(sub.WaitFor(
      [](const auto& all) {
        bool online = false;
        for (const Received& r : all) {
          if (r.topic != "vornel/bench7/60/availability") continue;
          if (r.payload == "online") online = true;
          if (r.payload == "offline" && online) return true;
        }
        return false;
      },
      kLimit));
  Received status;
  ASSERT_TRUE(sub.Last("vornel/bench7/status", status));
  EXPECT_EQ(status.payload, "online");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(kLimit), 0) << cli.err();
}

TEST_F(CliMqtt, ARackOnOneBusShowsEachPackAndOnlyTheSilentOneGoesOffline) {
  MqttSubscriber sub(broker_.plainPort(), {"vornel/#", "homeassistant/#"});
  StartSim({"--ids", "60,61", "--silent-ids", "61", "--silence-after", "1.5"});
  ChildProcess cli(Cli({"--id", "60-61", "--format", "csv", "--mqtt",
                        "mqtt://127.0.0.1:" + std::to_string(broker_.plainPort())}));
  EXPECT_TRUE(sub.WaitFor(
      [](const auto& all) {
        bool online61 = false;
        for (const Received& r : all) {
          if (r.topic != "vornel/bench7/61/availability") continue;
          if (r.payload == "online") online61 = true;
          if (r.payload == "offline" && online61) return true;
        }
        return false;
      },
      kLimit));
  // While it runs: the clean stop takes every pack offline.
  Received a60;
  ASSERT_TRUE(sub.Last("vornel/bench7/60/availability", a60));
  EXPECT_EQ(a60.payload, "online");
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Wait(kLimit), 0) << cli.err();
  int configs = 0;
  for (const Received& r : sub.messages()) configs += r.topic.ends_with("/config") ? 1 : 0;
  EXPECT_EQ(configs, 42);
  // Both packs in the records, and one stale record for 61 alone.
  bool saw60 = false;
  bool saw61 = false;
  int stale = 0;
  for (const std::string& line : cli.OutLines()) {
    saw60 = saw60 || line.find("Z,60,") != std::string::npos;
    saw61 = saw61 || line.find("Z,61,") != std::string::npos;
    if (line.ends_with(",1")) {
      ++stale;
      EXPECT_NE(line.find("Z,61,"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(saw60 && saw61) << cli.out();
  EXPECT_EQ(stale, 1) << cli.out();
}

struct FatalRow {
  const char* name;
  bool tls;
  const char* password;
  bool untrustedCa;
  const char* message;
  // --count 1: the run would end before the broker's answer if nothing waited for it.
  bool shortRun = false;
};

class CliMqttFatal : public CliMqtt, public testing::WithParamInterface<FatalRow> {};

TEST_P(CliMqttFatal, EndsWithAStatusOfItsOwnAndSaysWhy) {
  const FatalRow& row = GetParam();
  StartSim({});
  // The password from the environment, the other way to give it.
  setenv("VORNEL_MQTT_PASSWORD", row.password, 1);
  std::vector<std::string> args = {"--mqtt-user", MosquittoBroker::kUser};
  if (row.tls) {
    args.insert(args.end(),
                {"--mqtt", "mqtts://localhost:" + std::to_string(broker_.tlsPort()),
                 "--mqtt-cafile", row.untrustedCa ? broker_.otherCaFile() : broker_.caFile()});
  } else {
    args.insert(args.end(), {"--mqtt", AuthUrl()});
  }
  if (row.shortRun) args.insert(args.end(), {"--count", "1"});
  ChildProcess cli(Cli(args));
  EXPECT_EQ(cli.Wait(kLimit), 3) << cli.err();
  unsetenv("VORNEL_MQTT_PASSWORD");
  EXPECT_NE(cli.err().find(row.message), std::string::npos) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliMqttFatal,
    testing::Values(FatalRow{"AWrongPassword", false, "wrong", false, "refused the connection"},
                    FatalRow{"AnUntrustedCertificate", true, MosquittoBroker::kPassword, true,
                             "TLS check"},
                    FatalRow{"AWrongPasswordInAShortRun", false, "wrong", false,
                             "refused the connection", true},
                    FatalRow{"AnUntrustedCertificateInAShortRun", true, MosquittoBroker::kPassword,
                             true, "TLS check", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CliMqtt, AnUnreadablePasswordFileEndsTheRunWithTheMqttStatus) {
  StartSim({});
  ChildProcess cli(Cli({"--count", "1", "--mqtt", AuthUrl(), "--mqtt-user", MosquittoBroker::kUser,
                        "--mqtt-password-file", broker_.folder() + "/no-such-file"}));
  EXPECT_EQ(cli.Wait(kLimit), 3) << cli.err();
  EXPECT_NE(cli.err().find("cannot read the password file"), std::string::npos) << cli.err();
}

}  // namespace
}  // namespace vornel::test
