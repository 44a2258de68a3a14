// The publisher against a real mosquitto broker.
#include "publish/mqtt_publisher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "monitor/monitor.h"
#include "outlets/outlets.h"
#include "publish/fleet_publisher.h"
#include "publish/pack_topics.h"
#include "tests/support/child_process.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_subscriber.h"

namespace vornel::publish {
namespace {

using namespace std::chrono_literals;
using test::MosquittoBroker;
using test::MqttSubscriber;
using test::Received;
using Kind = PublisherEvent::Kind;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 10s;

bool Has(const std::vector<Received>& all, const std::string& topic, const std::string& payload,
         bool retain) {
  for (const Received& r : all) {
    if (r.topic == topic && r.payload == payload && r.retain == retain) return true;
  }
  return false;
}

std::size_t Count(const std::vector<Received>& all, const std::string& topic) {
  std::size_t n = 0;
  for (const Received& r : all) n += r.topic == topic ? 1 : 0;
  return n;
}

// Waits for an event of the kind; all events seen on the way are kept in `seen`.
bool WaitForEvent(MqttPublisher& p, Kind kind, std::vector<PublisherEvent>& seen,
                  Clock::duration patience = kPatience) {
  const auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    for (PublisherEvent& e : p.TakeEvents()) {
      seen.push_back(e);
      if (e.kind == kind) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class PublisherTest : public testing::Test {
 protected:
  MosquittoBroker broker;

  PublisherConfig Config(const std::string& node) {
    PublisherConfig c;
    c.broker = {"127.0.0.1", static_cast<uint16_t>(broker.authPort()), false};
    c.user = MosquittoBroker::kUser;
    c.password = MosquittoBroker::kPassword;
    c.statusTopic = NodeStatusTopic(node);
    c.resendTopic = HaStatusTopic("homeassistant");
    return c;
  }
};

TEST_F(PublisherTest, SendsStatusStateAndRetainedMessagesWithTheirFlags) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#"});
  MqttPublisher p(Config("n1"));
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, Kind::kConnected, seen));
  p.SetRetained(PackAvailabilityTopic("n1", 0x60), "online");
  p.Publish(PackStateTopic("n1", 0x60), "{\"a\":1}");
  ASSERT_TRUE(sub.WaitFor([](const auto& all) {
    return Has(all, "vornel/n1/status", "online", true) &&
           Has(all, "vornel/n1/60/availability", "online", true) &&
           Has(all, "vornel/n1/60/state", "{\"a\":1}", false);
  }));
  EXPECT_EQ(p.stats().dropped, 0u);
  EXPECT_TRUE(p.stats().connected);
}

TEST_F(PublisherTest, ACleanStopLeavesTheNodeOfflineAndSendsWhatWasQueued) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#"});
  {
    MqttPublisher p(Config("n2"));
    ASSERT_EQ(p.Start(), "");
    for (int i = 0; i < 50; ++i) p.Publish(PackStateTopic("n2", 0x61), std::to_string(i));
  }
  EXPECT_TRUE(sub.WaitFor([](const auto& all) {
    return Has(all, "vornel/n2/61/state", "49", false) &&
           Has(all, "vornel/n2/status", "offline", true);
  }));
  Received last;
  ASSERT_TRUE(sub.Last("vornel/n2/status", last));
  EXPECT_EQ(last.payload, "offline");
}

TEST_F(PublisherTest, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#"});
  test::ChildProcess child({PUBLISH_CHILD_PATH, std::to_string(broker.plainPort()), "n3"});
  ASSERT_TRUE(
      sub.WaitFor([](const auto& all) { return Has(all, "vornel/n3/status", "online", true); }));
  child.Signal(SIGKILL);
  child.Wait(kPatience);
  EXPECT_TRUE(
      sub.WaitFor([](const auto& all) { return Has(all, "vornel/n3/status", "offline", true); }));
}

TEST_F(PublisherTest, RetainedMessagesAreSentAgainWhenHomeAssistantComesOnline) {
  MqttSubscriber sub(broker.plainPort(), {"homeassistant/#"});
  MqttPublisher p(Config("n4"));
  ASSERT_EQ(p.Start(), "");
  const DiscoveryContext context{"n4", "homeassistant", "1.0", 500ms};
  const std::vector<Message> discovery = DiscoveryMessages(context, 0x60);
  for (const Message& m : discovery) p.SetRetained(m.topic, m.payload);
  const std::string topic = discovery.front().topic;
  ASSERT_TRUE(sub.WaitFor([&](const auto& all) { return Count(all, topic) == 1; }));
  sub.Send("homeassistant/status", "offline", false);
  sub.Send("homeassistant/status", "online", false);
  EXPECT_TRUE(sub.WaitFor([&](const auto& all) {
    return Count(all, topic) == 2 && Count(all, discovery.back().topic) == 2;
  }));
  EXPECT_TRUE(Has(sub.messages(), topic, discovery.front().payload, true));
}

TEST_F(PublisherTest, ABrokerRestartIsReportedOnceAndTheNodeComesBack) {
  PublisherConfig config = Config("n5");
  // Long enough for the test's subscriber to be back before the publisher is.
  config.backoffFirst = 3s;
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, Kind::kConnected, seen));
  p.SetRetained("homeassistant/sensor/x/config", "{}");

  broker.Stop();
  ASSERT_TRUE(WaitForEvent(p, Kind::kUnreachable, seen));
  // A link that was up is lost; it was no plain port hanging up on a TLS client.
  EXPECT_EQ(seen.back().text.find("lost the MQTT broker "), 0u) << seen.back().text;
  EXPECT_EQ(seen.back().text.find("mqtts://"), std::string::npos) << seen.back().text;
  const auto before = Clock::now();
  for (int i = 0; i < 20; ++i) p.Publish(PackStateTopic("n5", 0x60), std::to_string(i));
  // Generous: a call that waited for the network would wait for seconds.
  EXPECT_LT(Clock::now() - before, 2s);
  EXPECT_EQ(p.stats().queued, 20u);

  broker.Start();
  MqttSubscriber sub(broker.plainPort(), {"vornel/#", "homeassistant/#"});
  ASSERT_TRUE(WaitForEvent(p, Kind::kBack, seen));
  EXPECT_TRUE(sub.WaitFor([](const auto& all) {
    return Has(all, "vornel/n5/status", "online", true) &&
           Has(all, "homeassistant/sensor/x/config", "{}", true) &&
           Has(all, "vornel/n5/60/state", "0", false) &&
           Has(all, "vornel/n5/60/state", "19", false);
  }));
  int outages = 0;
  for (const PublisherEvent& e : seen) outages += e.kind == Kind::kUnreachable ? 1 : 0;
  EXPECT_EQ(outages, 1);
  EXPECT_EQ(p.stats().queued, 0u);
  EXPECT_EQ(p.stats().dropped, 0u);
}

TEST_F(PublisherTest, AFullQueueDropsTheOldestAndCountsThem) {
  broker.Stop();
  PublisherConfig config = Config("n6");
  config.queueLimit = 5;
  config.backoffFirst = 3s;
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, Kind::kUnreachable, seen));
  EXPECT_NE(seen.back().text.find("cannot reach the MQTT broker 127.0.0.1:"), std::string::npos)
      << seen.back().text;
  for (int i = 1; i <= 12; ++i) p.Publish(PackStateTopic("n6", 0x60), std::to_string(i));
  // The network thread takes them over while it waits to try again.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (p.stats().dropped < 7 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(p.stats().dropped, 7u);
  EXPECT_EQ(p.stats().queued, 5u);

  broker.Start();
  MqttSubscriber sub(broker.plainPort(), {"vornel/n6/60/state"});
  ASSERT_TRUE(sub.WaitFor([](const auto& all) { return all.size() >= 5; }));
  std::this_thread::sleep_for(200ms);  // nothing more should come
  std::vector<std::string> payloads;
  for (const Received& r : sub.messages()) payloads.push_back(r.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"8", "9", "10", "11", "12"}));
}

struct FatalCase {
  const char* name;
  bool tls;
  const char* host;
  const char* password;
  bool untrustedCa;
  const char* message;
};

class FatalConnection : public PublisherTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalConnection, IsReportedOnceWithTheCause) {
  const FatalCase& c = GetParam();
  PublisherConfig config = Config("n7");
  config.password = c.password;
  if (c.tls) {
    config.broker = {c.host, static_cast<uint16_t>(broker.tlsPort()), true};
    config.caFile = c.untrustedCa ? broker.otherCaFile() : broker.caFile();
  }
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, Kind::kFatal, seen));
  EXPECT_NE(seen.back().text.find(c.message), std::string::npos) << seen.back().text;
  EXPECT_TRUE(p.stats().fatal);
  for (const PublisherEvent& e : seen) EXPECT_NE(e.kind, Kind::kConnected) << e.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalConnection,
    testing::Values(
        FatalCase{"AWrongPasswordIsRefused", false, "127.0.0.1", "wrong", false, "refused"},
        FatalCase{"AnUntrustedCertificateFailsTheTlsCheck", true, "localhost",
                  MosquittoBroker::kPassword, true, "TLS check"},
        FatalCase{"AnUntrustedCertificateForAnAddressFailsTheTlsCheck", true, "127.0.0.1",
                  MosquittoBroker::kPassword, true, "TLS check"},
        // 127.1 is 127.0.0.1, but not a name the certificate was made for.
        FatalCase{"AHostNameNotInTheCertificateFailsTheTlsCheck", true, "127.1",
                  MosquittoBroker::kPassword, false, "TLS check"},
        FatalCase{"AWrongPasswordOverTlsIsRefused", true, "localhost", "wrong", false, "refused"}),
    [](const auto& row) { return std::string(row.param.name); });

class TrustedTls : public PublisherTest, public testing::WithParamInterface<const char*> {};

TEST_P(TrustedTls, ConnectsWithTheRightCaByNameOrAddress) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#"});
  PublisherConfig config = Config("n8");
  config.broker = {GetParam(), static_cast<uint16_t>(broker.tlsPort()), true};
  config.caFile = broker.caFile();
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, Kind::kConnected, seen)) << (seen.empty() ? "" : seen.back().text);
  EXPECT_TRUE(
      sub.WaitFor([](const auto& all) { return Has(all, "vornel/n8/status", "online", true); }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrustedTls, testing::Values("localhost", "127.0.0.1"),
                         [](const auto& row) {
                           return std::string(row.param[0] == 'l' ? "Name" : "Address");
                         });

// The wrong scheme for a port, or a host that does not resolve, is named as such, not
// blamed on a certificate or a lost link. A TLS handshake the port cannot take is final; a
// plain port closed without an answer may be a broker with troubles of its own.
struct SchemeCase {
  const char* name;
  const char* host;
  bool tls;      // the URL's scheme
  bool tlsPort;  // what the port speaks
  Kind kind;
  const char* message;
};

class WrongScheme : public PublisherTest, public testing::WithParamInterface<SchemeCase> {};

TEST_P(WrongScheme, IsToldInPlainWords) {
  const SchemeCase& c = GetParam();
  PublisherConfig config = Config("n12");
  config.broker = {c.host, static_cast<uint16_t>(c.tlsPort ? broker.tlsPort() : broker.authPort()),
                   c.tls};
  if (c.tls) config.caFile = broker.caFile();
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");
  std::vector<PublisherEvent> seen;
  ASSERT_TRUE(WaitForEvent(p, c.kind, seen)) << (seen.empty() ? "" : seen.back().text);
  EXPECT_NE(seen.back().text.find(c.message), std::string::npos) << seen.back().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongScheme,
    testing::Values(
        SchemeCase{"TlsToAPlainPort", "localhost", true, false, Kind::kFatal, "does not speak TLS"},
        SchemeCase{"PlainToATlsPort", "localhost", false, true, Kind::kUnreachable,
                   "if the port expects TLS, use mqtts://"},
        SchemeCase{"AnUnknownHost", "no-such-broker.invalid", false, false, Kind::kUnreachable,
                   "the host name no-such-broker.invalid cannot be resolved"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PublisherTest, AMissingCaFileStopsTheStart) {
  PublisherConfig config = Config("n9");
  config.broker = {"localhost", static_cast<uint16_t>(broker.tlsPort()), true};
  config.caFile = broker.folder() + "/missing.crt";
  MqttPublisher p(config);
  EXPECT_NE(p.Start().find("cannot read the CA file"), std::string::npos);
}

// A CA file that cannot serve, and the cause that comes with it: one that cannot be
// opened stops Start() with the system's reason; one that opens but holds no certificate
// stops the client at its first connection with libmosquitto's (OpenSSL's) reason.
struct CaFileCase {
  const char* name;
  std::function<std::string(const MosquittoBroker&)> make;  // the CA file's path
  bool startFails;
  std::vector<std::string> causes;  // each in the message
};

class UnusableCaFile : public PublisherTest, public testing::WithParamInterface<CaFileCase> {};

TEST_P(UnusableCaFile, IsReportedWithTheFileAndTheCause) {
  const CaFileCase& c = GetParam();
  PublisherConfig config = Config("n10");
  config.broker = {"localhost", static_cast<uint16_t>(broker.tlsPort()), true};
  config.caFile = c.make(broker);
  MqttPublisher p(config);
  std::string message = p.Start();
  if (!c.startFails) {
    ASSERT_EQ(message, "");
    std::vector<PublisherEvent> seen;
    ASSERT_TRUE(WaitForEvent(p, Kind::kFatal, seen));
    message = seen.back().text;
    for (const PublisherEvent& e : seen) EXPECT_NE(e.kind, Kind::kConnected) << e.text;
  }
  for (const std::string& cause : c.causes) {
    EXPECT_NE(message.find(cause), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableCaFile,
    testing::Values(
        CaFileCase{"AMissingFile",
                   [](const MosquittoBroker& b) { return b.folder() + "/missing.crt"; },
                   true,
                   {"cannot read the CA file", "/missing.crt", "No such file or directory"}},
        CaFileCase{"AFileWithoutACertificate",
                   [](const MosquittoBroker& b) {
                     const std::string path = b.folder() + "/empty.crt";
                     std::ofstream(path) << "no certificate here\n";
                     return path;
                   },
                   false,
                   {"with the CA file", "empty.crt", "Unable to load CA certificates"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PublisherTest, AFleetShowsEachPackAndOnlyTheSilentOneGoesOffline) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#", "homeassistant/#"});
  MqttPublisher mqtt(Config("rack"));
  ASSERT_EQ(mqtt.Start(), "");
  FleetPublisher fleet(mqtt, {"rack", "homeassistant", "1.0", 1000ms}, {0x60, 0x61});
  BatteryStatus status;
  status.voltage = 5120;
  status.stateWord = 0x40;
  const auto now = std::chrono::system_clock::now();
  fleet.OnReply(0x60, now, status);
  fleet.OnReply(0x61, now, status);
  fleet.OnReply(0x60, now, status);
  // Retained messages still queued for a topic give way to a newer one: wait until 61 is
  // seen online before it goes stale, so that its last word can only be the stale one.
  ASSERT_TRUE(sub.WaitFor(
      [](const auto& all) { return Has(all, "vornel/rack/61/availability", "online", true); }));
  fleet.OnStale(0x61);
  ASSERT_TRUE(sub.WaitFor([](const auto& all) {
    std::size_t configs = 0;
    for (const Received& r : all) configs += r.topic.ends_with("/config") && r.retain ? 1 : 0;
    // 61 was offline at the start too: its newest word is the one that counts.
    std::string last61;
    for (const Received& r : all) {
      if (r.topic == "vornel/rack/61/availability") last61 = r.payload;
    }
    return configs == 42 && Count(all, "vornel/rack/60/state") == 2 &&
           Has(all, "vornel/rack/60/availability", "online", true) && last61 == "offline";
  }));
  Received a60;
  Received a61;
  ASSERT_TRUE(sub.Last("vornel/rack/60/availability", a60));
  ASSERT_TRUE(sub.Last("vornel/rack/61/availability", a61));
  EXPECT_EQ(a60.payload, "online");
  EXPECT_EQ(a61.payload, "offline");
  Received state;
  ASSERT_TRUE(sub.Last("vornel/rack/60/state", state));
  const nlohmann::json j = nlohmann::json::parse(state.payload);
  EXPECT_EQ(j["id"], "60");
  EXPECT_EQ(j["voltage"], 5120);
  EXPECT_EQ(j["alarms"], nlohmann::json::array({"bmuError"}));
}

// A pack's values expire after a few of its own measured periods: its discovery goes out
// again only when the period moves by more than half, and then with the new expiry.
TEST_F(PublisherTest, DiscoveryFollowsAPacksRefreshPeriodOnlyWhenItMovesMarkedly) {
  MqttSubscriber sub(broker.plainPort(), {"homeassistant/sensor/vornel_period_60/voltage/config"});
  MqttPublisher mqtt(Config("period"));
  ASSERT_EQ(mqtt.Start(), "");
  FleetPublisher fleet(mqtt, {"period", "homeassistant", "1.0", 1000ms}, {0x60});
  struct Step {
    std::chrono::milliseconds measured;
    std::chrono::milliseconds announced;
  };
  constexpr Step kSteps[] = {
      {1400ms, 1000ms},  // within half: kept
      {600ms, 1000ms},   // within half the other way
      {4000ms, 4000ms},  // a slower bus: sent again
      {1900ms, 1900ms},  // faster by more than half
      {2800ms, 1900ms},
  };
  for (const Step& step : kSteps) {
    fleet.SetPollRound(0x60, step.measured);
    EXPECT_EQ(fleet.pollRound(0x60), step.announced) << step.measured.count();
  }
  fleet.SetPollRound(0x61, 9000ms);  // not announced: nothing to send
  EXPECT_EQ(fleet.pollRound(0x61), 0ms);
  // Sent at the start, at 4 s and at 1.9 s; a queued retained config gives way to a
  // newer one, so only the last is sure to arrive.
  const auto expiry = [](const Received& r) {
    return nlohmann::json::parse(r.payload)["expire_after"].get<int>();
  };
  ASSERT_TRUE(sub.WaitFor([&](const auto& all) { return !all.empty() && expiry(all.back()) == 6; }));
  for (const Received& r : sub.messages()) {
    const int seconds = expiry(r);
    EXPECT_TRUE(seconds == 3 || seconds == 12 || seconds == 6) << seconds;
  }
}

class NoLoop : public LoopHooks {
 public:
  void Watch(int, std::function<void()>) override {}
  void Unwatch(int) override {}
  void SetTimer(const void*, std::chrono::nanoseconds, bool, std::function<void()>) override {}
  void KillTimer(const void*) override {}
};

// Home Assistant marks a value unavailable expire_after seconds after its last state: on a
// rack that must be a few of one pack's rounds, not of the line's ticks, or each pack's
// values would vanish between its replies. Every discovery the monitor's outlets send,
// before the port opens and after, carries three of the pack's own rounds.
TEST_F(PublisherTest, ValuesExpireAfterThreeOfAPacksOwnRoundsHoweverManyShareTheLine) {
  const struct {
    const char* name;
    long periodMs;
    int packs;
    bool bus;
    int expireAfter;
  } rows[] = {
      {"one pack", 500, 1, false, 2},
      {"four packs in turn", 500, 4, false, 6},
      {"eight packs in turn every 2 s", 2000, 8, false, 48},
      {"four packs on a bus: each every period", 500, 4, true, 2},
      {"four packs on a bus every 4 s", 4000, 4, true, 12},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string node = "expiry" + std::to_string(n++);
    const std::string config = "homeassistant/sensor/vornel_" + node + "_60/voltage/config";
    MqttSubscriber sub(broker.plainPort(), {config, NodeStatusTopic(node)});
    NoLoop loop;
    Monitor monitor(loop);
    monitor.SetPeriod(std::chrono::milliseconds(row.periodMs));
    std::vector<uint8_t> ids;
    for (int i = 0; i < row.packs; ++i) ids.push_back(static_cast<uint8_t>(0x60 + i));
    monitor.SetIds(ids);
    if (row.bus) monitor.SetBusTiming(BusTiming::ForRate(115200));
    Outlets outlets(monitor, loop, [](const std::string&) {});
    MqttOptions options;
    options.url = "mqtt://127.0.0.1:" + std::to_string(broker.plainPort());
    options.node = node;
    ASSERT_EQ(outlets.Publish(options), "") << row.name;
    // The first announcement, before the port opens.
    ASSERT_TRUE(sub.WaitFor([&](const auto& all) { return Count(all, config) >= 1; })) << row.name;
    // The port opens and the pack answers.
    MonitorEvent opened;
    opened.kind = MonitorEventKind::kOpened;
    outlets.mqtt()->OnMonitorEvent(monitor, opened);
    BatteryStatus values;
    MonitorEvent reply;
    reply.kind = MonitorEventKind::kReplyAccepted;
    reply.id = 0x60;
    reply.values = &values;
    reply.when.wall = std::chrono::system_clock::now();
    outlets.mqtt()->OnMonitorEvent(monitor, reply);
    outlets.Finish(0ms);
    // The node's "offline" comes after everything queued before it.
    ASSERT_TRUE(sub.WaitFor([&](const auto& all) {
      return Has(all, NodeStatusTopic(node), std::string(kOffline), true);
    })) << row.name;
    for (const Received& r : sub.messages()) {
      if (r.topic != config) continue;
      EXPECT_EQ(nlohmann::json::parse(r.payload)["expire_after"], row.expireAfter) << row.name;
    }
  }
}

// Home Assistant drops a state that comes before its entity or while it is unavailable.
TEST_F(PublisherTest, DiscoveryAndAvailabilityPrecedeAPacksFirstState) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#", "homeassistant/#"});
  MqttPublisher mqtt(Config("first"));
  ASSERT_EQ(mqtt.Start(), "");
  // Before the connection is up, as a first reply right after the start would be.
  FleetPublisher fleet(mqtt, {"first", "homeassistant", "1.0", 1000ms}, {0x60});
  fleet.OnReply(0x60, std::chrono::system_clock::now(), BatteryStatus{});
  ASSERT_TRUE(
      sub.WaitFor([](const auto& all) { return Count(all, "vornel/first/60/state") == 1; }));
  std::size_t configs = 0;
  std::string availability;
  for (const Received& r : sub.messages()) {
    if (r.topic.ends_with("/config")) ++configs;
    if (r.topic == "vornel/first/60/availability") availability = r.payload;
    if (r.topic == "vornel/first/60/state") break;
  }
  EXPECT_EQ(configs, 21u);
  EXPECT_EQ(availability, "online");
}

// However a run ends, no pack is left "online" on the broker.
struct FleetEnd {
  const char* name;
  std::function<void(FleetPublisher&)> end;
};

class FleetEnds : public PublisherTest, public testing::WithParamInterface<FleetEnd> {};

TEST_P(FleetEnds, TakeEveryPackOffline) {
  MqttSubscriber sub(broker.plainPort(), {"vornel/#"});
  MqttPublisher mqtt(Config("end"));
  ASSERT_EQ(mqtt.Start(), "");
  FleetPublisher fleet(mqtt, {"end", "homeassistant", "1.0", 1000ms}, {0x60, 0x61});
  const auto now = std::chrono::system_clock::now();
  fleet.OnReply(0x60, now, BatteryStatus{});
  fleet.OnReply(0x61, now, BatteryStatus{});
  const auto last = [](const std::vector<Received>& all, const std::string& topic) {
    std::string payload;
    for (const Received& r : all) {
      if (r.topic == topic) payload = r.payload;
    }
    return payload;
  };
  ASSERT_TRUE(sub.WaitFor([&](const auto& all) {
    return last(all, "vornel/end/60/availability") == "online" &&
           last(all, "vornel/end/61/availability") == "online";
  }));
  GetParam().end(fleet);
  EXPECT_TRUE(sub.WaitFor([&](const auto& all) {
    return last(all, "vornel/end/60/availability") == "offline" &&
           last(all, "vornel/end/61/availability") == "offline";
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FleetEnds,
    testing::Values(FleetEnd{"ALostPort", [](FleetPublisher& f) { f.OnPortLost(); }},
                    FleetEnd{"ACleanStop", [](FleetPublisher& f) { f.OnStop(); }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vornel::publish
