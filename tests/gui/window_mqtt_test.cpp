// The window publishes what it polls to a real mosquitto broker, as vornel-cli does.
#include <gtest/gtest.h>

#include <csignal>

#include <QPushButton>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/vorneldlg.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_subscriber.h"
#include "views/dialog_builder.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kPackName[] = "MQTT1";

class WindowMqtt : public ::testing::Test {
 protected:
  void SetUp() override {
    announceDir.Announce(pack.path(), kPackName);
    pack.status.voltage = 5120;
    dlg = std::make_unique<CVornelDlg>();
    dlg->show();
  }

  bool Serve(const std::function<bool()>& pred) {
    return WaitUntil([&] {
      pack.Service();
      return pred();
    });
  }

  bool Has(const std::string& topic, const std::string& payload) const {
    for (const Received& r : sub.messages()) {
      if (r.topic == topic && r.payload == payload) return true;
    }
    return false;
  }

  MosquittoBroker broker;
  MqttSubscriber sub{broker.plainPort(), {"vornel/#", "homeassistant/#"}};
  AnnounceDirGuard announceDir;
  PtyPack pack;
  std::unique_ptr<CVornelDlg> dlg;
};

TEST_F(WindowMqtt, PublishesDiscoveryStateAndAvailabilityOfThePackItPolls) {
  publish::MqttOptions options;
  options.url = "mqtt://127.0.0.1:" + std::to_string(broker.plainPort());
  options.node = "bench7";
  ASSERT_EQ(dlg->SetMqtt(options), "");
  ASSERT_TRUE(ChooseEntry(dlg->m_comboId, "61"));
  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->click();
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_START)->click();

  ASSERT_TRUE(Serve([&] {
    Received any;
    return sub.Last("vornel/bench7/61/state", any) &&
           sub.Last("homeassistant/sensor/vornel_bench7_61/voltage/config", any) &&
           Has("vornel/bench7/61/availability", "online");
  }));
  Received state;
  ASSERT_TRUE(sub.Last("vornel/bench7/61/state", state));
  EXPECT_EQ(json::parse(state.payload)["voltage"], 5120);
  Received config;
  ASSERT_TRUE(sub.Last("homeassistant/sensor/vornel_bench7_61/voltage/config", config));
  EXPECT_EQ(json::parse(config.payload)["state_topic"], "vornel/bench7/61/state");

  // Pulling the plug takes the pack offline; the node stays online while the window runs.
  pack.Unplug();
  EXPECT_TRUE(WaitUntil([&] {
    Received a;
    return sub.Last("vornel/bench7/61/availability", a) && a.payload == "offline";
  }));
  Received node;
  ASSERT_TRUE(sub.Last("vornel/bench7/status", node));
  EXPECT_EQ(node.payload, "online");
}

// As a bench PC runs it: the options on the command line of the real program.
TEST_F(WindowMqtt, TheProgramPublishesWhatItPollsFromItsCommandLine) {
  dlg.reset();
  ChildProcess app({VORNEL_APP_PATH, "--port", kPackName, "--start", "--no-history", "--mqtt",
                    "mqtt://127.0.0.1:" + std::to_string(broker.plainPort()), "--node", "bench8"});
  EXPECT_TRUE(Serve([&] {
    app.Collect();
    Received any;
    return app.Exited() || (sub.Last("vornel/bench8/60/state", any) &&
                            sub.Last("homeassistant/sensor/vornel_bench8_60/voltage/config", any));
  })) << app.err();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(20s), 0) << app.err();
  Received state;
  ASSERT_TRUE(sub.Last("vornel/bench8/60/state", state));
  EXPECT_EQ(json::parse(state.payload)["voltage"], 5120);
  EXPECT_TRUE(sub.WaitFor([](const auto& all) {
    for (const Received& r : all) {
      if (r.topic == "vornel/bench8/status" && r.payload == "offline") return true;
    }
    return false;
  }));
}

TEST_F(WindowMqtt, ABrokerAddressItCannotUseIsRefusedWithTheReason) {
  publish::MqttOptions options;
  options.url = "mqtt://127.0.0.1:" + std::to_string(broker.plainPort());
  options.passwordFile = "/nonexistent/vornel-password";
  options.user = "bench";
  EXPECT_NE(dlg->SetMqtt(options), "");
}

}  // namespace
}  // namespace vornel::test
