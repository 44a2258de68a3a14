// What the web server shows: each polled pack's latest values, its staleness and the last
// ten minutes of its voltage and current, the link's state and counters, and the counters
// of the other outlets. Written on the monitor's thread, read by the server's threads.
//
// Threads: every call is safe from any thread. Writers hold the lock only to copy a few
// hundred bytes; readers take a Snapshot and work on their copy. Waiters are woken
// whenever something changes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/energy_totals.h"
#include "monitor/link_status.h"
#include "protocol/battery_status.h"
#include "protocol/status_decoder.h"

namespace vornel::web {

// How far back the page's graphs reach.
inline constexpr std::chrono::minutes kGraphSpan{10};

struct PackView {
  uint8_t id = 0;
  bool seen = false;   // an accepted reply came since the server started
  bool stale = true;   // no live values: silent, never answered, or no port open
  BatteryStatus values;  // the latest accepted reply's (kept through a silence)
  int64_t lastReplyMs = 0;  // wall clock, ms since the epoch; 0: none
  uint64_t version = 0;     // bumped on every change of this pack
  std::optional<energy::EnergyTotals> energy;  // since the monitor started, while counted
};

// Counters of the other outlets, when they run; nullopt: that outlet is off.
// The link's state as the page and the metrics name it: "closed", "polling", ...
const char* LinkStateName(LinkState state);

struct OutletCounters {
  std::optional<uint64_t> mqttSent;
  std::optional<uint64_t> mqttDropped;
  std::optional<uint64_t> samplesRecorded;
  std::optional<uint64_t> samplesDropped;

  friend bool operator==(const OutletCounters&, const OutletCounters&) = default;
};

struct LinkView {
  std::string port;
  LinkState state = LinkState::kClosed;
  uint64_t requests = 0;
  uint64_t accepted = 0;
  std::array<uint64_t, kVerdictCount> byVerdict{};  // [kAccepted] unused
  uint64_t silences = 0;
  uint64_t writeFailures = 0;
  uint64_t queueDroppedBytes = 0;
  OutletCounters outlets;

  friend bool operator==(const LinkView&, const LinkView&) = default;
};

// One point of a pack's graph.
struct GraphPoint {
  int64_t ms = 0;  // wall clock
  int32_t voltage = 0;  // raw, as the reply gives it
  int32_t current = 0;
};

struct Snapshot {
  uint64_t version = 0;       // of the whole state; bumped on every change
  uint64_t linkVersion = 0;   // bumped when the link part changes
  std::string node;
  LinkView link;
  std::vector<PackView> packs;  // by ID
};

class WebState {
 public:
  explicit WebState(std::string node);

  // The polled IDs, in any order: packs no longer polled go, new ones start unseen.
  void SetPacks(const std::vector<uint8_t>& ids);
  void Accepted(uint8_t id, const BatteryStatus& values, int64_t wallMs,
                std::optional<energy::EnergyTotals> energy = std::nullopt);
  void Silent(uint8_t id);
  // No port open: nothing shown is live.
  void AllStale();
  // Changes nothing (and wakes nobody) when the link is as it was.
  void SetLink(const LinkView& link);

  Snapshot Take() const;
  // The graph points of one pack newer than sinceMs, oldest first.
  std::vector<GraphPoint> Graph(uint8_t id, int64_t sinceMs = 0) const;
  // All packs' graphs, by ID.
  std::vector<std::pair<uint8_t, std::vector<GraphPoint>>> Graphs() const;

  uint64_t version() const;
  // Waits until the version differs from seen, *stop is set (after a Wake), or the limit
  // passed; returns the version now.
  uint64_t WaitChange(uint64_t seen, std::chrono::milliseconds limit,
                      const std::atomic<bool>* stop = nullptr) const;
  // Wakes every waiter, so that each looks at its stop flag.
  void Wake() const;

 private:
  struct Pack {
    PackView view;
    std::deque<GraphPoint> graph;
  };
  Pack* Find(uint8_t id);
  void Changed();  // under the lock

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string node_;
  LinkView link_;
  std::vector<Pack> packs_;  // by ID
  uint64_t version_ = 1;
  uint64_t linkVersion_ = 1;
};

}  // namespace vornel::web
