// Publishing state messages to a local mosquitto broker that the benchmark starts.
//
// BM_PublishStates: a 32-pack rack's state messages go through FleetPublisher and the
// MqttPublisher's queue to the broker, in batches of 1000; an iteration ends when a
// subscriber has received the whole batch, so the rate is end to end. Meanwhile a poll
// cycle on a thread of its own keeps 500 ms ticks (one pack per tick, round robin) and
// publishes through the same client: its largest lateness is reported, with the longest
// time one publishing call took on the calling thread.
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "protocol/poll_settings.h"
#include "publish/fleet_publisher.h"
#include "publish/mqtt_publisher.h"
#include "publish/pack_topics.h"
#include "tests/support/mosquitto_broker.h"

namespace {

using namespace vornel;
using namespace vornel::publish;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPacks = 32;
constexpr int kBatch = 1000;

// Counts what arrives on a pattern.
class Counter {
 public:
  Counter(int port, const char* pattern) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message*) {
      static_cast<Counter*>(self)->count_.fetch_add(1, std::memory_order_relaxed);
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("the counting subscriber cannot connect");
    }
    mosquitto_subscribe(mosq_, nullptr, pattern, 0);
    mosquitto_loop_start(mosq_);
  }
  ~Counter() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  mosquitto* mosq_ = nullptr;
  std::atomic<uint64_t> count_{0};
};

BatteryStatus SomeStatus(int i) {
  BatteryStatus s;
  s.voltage = static_cast<uint16_t>(4800 + i % 200);
  s.current = static_cast<int16_t>(-1234 + i % 50);
  s.soc = 53;
  s.soh = 97;
  s.temperature = 251;
  s.stateWord = static_cast<uint16_t>(i % 3 == 0 ? 0x41 : 0);
  s.dischargeMinutes = 180;
  s.remainCapacity = 5114;
  s.remainEnergy = 25452;
  return s;
}

void BM_PublishStates(benchmark::State& state) {
  test::MosquittoBroker broker;
  PublisherConfig config;
  config.broker = {"127.0.0.1", static_cast<uint16_t>(broker.plainPort()), false};
  config.statusTopic = NodeStatusTopic("bench");
  config.queueLimit = 100000;
  MqttPublisher mqtt(config);
  if (const std::string error = mqtt.Start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> ids;
  for (int i = 0; i < kPacks; ++i)
    ids.push_back(static_cast<uint8_t>(kOfferedBatteryIds.first + i));
  FleetPublisher flood(mqtt, {"bench", "homeassistant", "1.0", kPollPeriod * kPacks}, ids);
  Counter counter(broker.plainPort(), "vornel/bench/+/state");
  while (!mqtt.stats().connected) std::this_thread::sleep_for(10ms);

  // The poll cycle: one request per 500 ms tick, the packs in turn.
  std::atomic<bool> stop{false};
  Clock::duration worstTickDelay{};
  std::thread pollCycle([&] {
    FleetPublisher rack(mqtt, {"rack", "homeassistant", "1.0", kPollPeriod * kPacks}, ids);
    Clock::time_point tick = Clock::now() + kPollPeriod;
    for (int n = 0; !stop.load(); ++n, tick += kPollPeriod) {
      std::this_thread::sleep_until(tick);
      worstTickDelay = std::max(worstTickDelay, Clock::now() - tick);
      rack.OnReply(ids[static_cast<std::size_t>(n % kPacks)], std::chrono::system_clock::now(),
                   SomeStatus(n));
    }
  });

  Clock::duration worstCall{};
  uint64_t expected = counter.count();
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k, ++i) {
      const Clock::time_point before = Clock::now();
      flood.OnReply(ids[static_cast<std::size_t>(i % kPacks)], std::chrono::system_clock::now(),
                    SomeStatus(i));
      worstCall = std::max(worstCall, Clock::now() - before);
    }
    expected += kBatch;
    const Clock::time_point deadline = Clock::now() + 30s;
    while (counter.count() < expected && Clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    if (counter.count() < expected) {
      state.SkipWithError("the broker did not deliver the batch");
      break;
    }
  }
  stop = true;
  pollCycle.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
  using us = std::chrono::duration<double, std::micro>;
  state.counters["dropped"] = static_cast<double>(mqtt.stats().dropped);
  state.counters["worst_publish_call_us"] = us(worstCall).count();
  state.counters["worst_tick_delay_us"] = us(worstTickDelay).count();
}
BENCHMARK(BM_PublishStates)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
