// Publishing state messages to a local mosquitto broker that the benchmark starts, along
// the path vornel-cli runs: each accepted reply reaches the MQTT sink as the monitor's poll
// tick hands it over (MqttSink::OnMonitorEvent), on the calling thread, which stands for
// the poll cycle.
//
// BM_PollTickPublishing/qos: a 32-pack rack's accepted replies in batches of 1000; an
// iteration ends when a subscriber has received the whole batch, so the rate is end to end.
// Reported beside it: the longest that one hand-over held the poll tick, the longest among
// the hand-overs the scheduler did not preempt (what the code itself holds; on a machine
// with fewer cores than the broker, the subscriber, the network thread and this one need,
// the kernel switches this thread out now and then wherever it is), how many took more
// than 1 ms, and what was dropped (nothing should be).
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "outlets/mqtt_sink.h"
#include "protocol/poll_settings.h"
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

// The descriptors the sink watches, run when asked (the poll loop's part).
class Hooks : public LoopHooks {
 public:
  void Watch(int fd, std::function<void()> ready) override { watched_ = {fd, std::move(ready)}; }
  void Unwatch(int) override { watched_ = {}; }
  // The monitor's own clocks are not run: the benchmark ticks it by hand.
  void SetTimer(const void*, std::chrono::nanoseconds, bool, std::function<void()>) override {}
  void KillTimer(const void*) override {}
  void RunReady() {
    if (watched_.second) watched_.second();
  }

 private:
  std::pair<int, std::function<void()>> watched_{-1, {}};
};

void BM_PollTickPublishing(benchmark::State& state) {
  test::MosquittoBroker broker;
  std::vector<uint8_t> ids;
  for (int i = 0; i < kPacks; ++i) {
    ids.push_back(static_cast<uint8_t>(kOfferedBatteryIds.first + i));
  }
  Hooks hooks;
  Monitor monitor(hooks);
  publish::MqttOptions options;
  options.url = "mqtt://127.0.0.1:" + std::to_string(broker.plainPort());
  options.node = "bench";
  options.qos = static_cast<int>(state.range(0));
  EnergySink energy;  // the count the states carry, told each reply first as the outlets do
  MqttSink sink(options, ids, monitor.ExpectedRefresh(), energy, hooks);
  if (const std::string error = sink.Start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  Counter counter(broker.plainPort(), "vornel/bench/+/state");
  while (!sink.stats().connected) std::this_thread::sleep_for(10ms);

  Clock::duration worstCall{};
  Clock::duration worstUnpreempted{};
  uint64_t overOneMs = 0;
  const auto preemptions = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
  };
  uint64_t expected = counter.count();
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k, ++i) {
      const BatteryStatus values = SomeStatus(i);
      MonitorEvent event;
      event.kind = MonitorEventKind::kReplyAccepted;
      event.when = Stamp::Now();
      event.id = ids[static_cast<std::size_t>(i % kPacks)];
      event.values = &values;
      const long preemptedBefore = preemptions();
      const Clock::time_point before = Clock::now();
      energy.OnMonitorEvent(monitor, event);
      sink.OnMonitorEvent(monitor, event);
      const Clock::duration held = Clock::now() - before;
      worstCall = std::max(worstCall, held);
      if (preemptions() == preemptedBefore) worstUnpreempted = std::max(worstUnpreempted, held);
      if (held > 1ms) ++overOneMs;
    }
    hooks.RunReady();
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
  state.SetItemsProcessed(state.iterations() * kBatch);
  using us = std::chrono::duration<double, std::micro>;
  state.counters["dropped"] = static_cast<double>(sink.stats().dropped);
  state.counters["worst_tick_hold_us"] = us(worstCall).count();
  state.counters["worst_unpreempted_us"] = us(worstUnpreempted).count();
  state.counters["holds_over_1ms"] = static_cast<double>(overOneMs);
}
BENCHMARK(BM_PollTickPublishing)
    ->ArgName("qos")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
