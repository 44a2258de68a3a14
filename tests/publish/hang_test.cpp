// A broker that hangs without a TCP reset (SIGSTOP), as a pulled cable does: the publisher
// notices within the answer timeout, and every state message is either delivered
// or counted as dropped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publish/mqtt_publisher.h"
#include "publish/pack_topics.h"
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

TEST(HungBroker, IsNoticedWithinTheKeepAliveAndNoStateIsLostUnseen) {
  MosquittoBroker broker;
  MqttSubscriber sub(broker.plainPort(), {"vornel/hang/60/state"});
  PublisherConfig config;
  config.broker = {"127.0.0.1", static_cast<uint16_t>(broker.plainPort()), false};
  config.statusTopic = NodeStatusTopic("hang");
  config.keepAliveSeconds = 5;  // the least libmosquitto takes
  config.answerTimeout = 1s;
  config.backoffFirst = 200ms;
  config.backoffMax = 400ms;
  MqttPublisher p(config);
  ASSERT_EQ(p.Start(), "");

  std::vector<PublisherEvent> events;
  int next = 0;
  // One state per 20 ms for `span`, collecting the publisher's events on the way.
  const auto publishFor = [&](Clock::duration span) {
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      p.Publish(PackStateTopic("hang", 0x60), std::to_string(next++));
      for (PublisherEvent& e : p.TakeEvents()) events.push_back(e);
      std::this_thread::sleep_for(20ms);
    }
  };
  const auto sawUnreachable = [&] {
    for (const PublisherEvent& e : events) {
      if (e.kind == Kind::kUnreachable) return true;
    }
    return false;
  };

  publishFor(500ms);
  broker.Signal(SIGSTOP);
  const Clock::time_point hung = Clock::now();
  Clock::duration noticedAfter{};
  for (const auto end = hung + 5500ms; Clock::now() < end;) {
    publishFor(100ms);
    if (noticedAfter == Clock::duration{} && sawUnreachable()) noticedAfter = Clock::now() - hung;
  }
  broker.Signal(SIGCONT);

  EXPECT_TRUE(sawUnreachable());
  // The answer timeout and a wait of the network thread.
  EXPECT_LT(noticedAfter, 3s);
  publishFor(300ms);

  // Everything settles: nothing queued or unacknowledged, the rest counted.
  const auto deadline = Clock::now() + 10s;
  PublisherStats s = p.stats();
  while ((s.queued > 0 || s.inflight > 0 || !s.connected) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    s = p.stats();
  }

  ASSERT_EQ(s.queued + s.inflight, 0u) << "queued " << s.queued << ", in flight " << s.inflight
                                       << ", connected " << s.connected << ", events "
                                       << [&] {
                                            std::string all;
                                            for (const PublisherEvent& e : events) {
                                              all += e.text + "; ";
                                            }
                                            return all;
                                          }();
  EXPECT_EQ(s.published, static_cast<uint64_t>(next));
  const std::size_t expected = static_cast<std::size_t>(next) - s.dropped;
  std::set<std::string> delivered;
  sub.WaitFor([&](const std::vector<Received>& all) {
    delivered.clear();
    for (const Received& r : all) delivered.insert(r.payload);
    return delivered.size() >= expected;
  });

  EXPECT_EQ(delivered.size() + s.dropped, static_cast<std::size_t>(next))
      << "published " << next << ", delivered " << delivered.size() << ", dropped " << s.dropped;
}

}  // namespace
}  // namespace vornel::publish
