#include "web/metrics_text.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "protocol/frame.h"
#include "protocol/status_values.h"
#include "vornel_version.h"

namespace vornel::web {

namespace {

// The charge and energy counted through each pack, as counters in base units.
struct EnergyFamily {
  const char* name;
  const char* help;
  double energy::EnergyTotals::*member;
};

constexpr EnergyFamily kEnergyFamilies[] = {
    {"vornel_pack_charged_coulombs_total",
     "Charge into the pack since the monitor started (divide by 3600 for ampere-hours).",
     &energy::EnergyTotals::chargeAh},
    {"vornel_pack_discharged_coulombs_total",
     "Charge out of the pack since the monitor started (divide by 3600 for ampere-hours).",
     &energy::EnergyTotals::dischargeAh},
    {"vornel_pack_charged_joules_total",
     "Energy into the pack since the monitor started (divide by 3600 for watt-hours).",
     &energy::EnergyTotals::chargeWh},
    {"vornel_pack_discharged_joules_total",
     "Energy out of the pack since the monitor started (divide by 3600 for watt-hours).",
     &energy::EnergyTotals::dischargeWh},
};

// The reasons a frame is refused, as label values.
constexpr const char* kReasons[kVerdictCount] = {"",   "length",    "command",
                                                 "id", "second_id", "checksum"};

constexpr LinkState kStates[] = {LinkState::kClosed, LinkState::kOpen,         LinkState::kPolling,
                                 LinkState::kLost,   LinkState::kReconnecting, LinkState::kWaiting};

MetricLabel NodeLabel(const Snapshot& snapshot) {
  return {"node", snapshot.node};
}

std::vector<MetricLabel> PackLabels(const Snapshot& snapshot, const PackView& pack) {
  return {NodeLabel(snapshot), {"id", HexByte(pack.id)}};
}

MetricFamily Family(std::string name, std::string help, MetricType type) {
  return MetricFamily{std::move(name), std::move(help), type, {}};
}

// A family of one sample labelled with the node alone.
MetricFamily NodeCounter(const Snapshot& snapshot, const char* name, const char* help,
                         uint64_t value) {
  MetricFamily family = Family(name, help, MetricType::kCounter);
  family.samples.push_back({{NodeLabel(snapshot)}, std::to_string(value)});
  return family;
}

}  // namespace

std::string ScaledText(int64_t raw, int decimals) {
  const bool negative = raw < 0;
  std::string digits = std::to_string(negative ? -raw : raw);
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, decimals + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - decimals, 1, '.');
    // Trailing zeros say nothing to a scraper.
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative && digits != "0") digits.insert(0, 1, '-');
  return digits;
}

std::vector<MetricFamily> PackValueFamilies(const Snapshot& snapshot) {
  std::vector<MetricFamily> families;
  for (const StatusValueInfo& info : kStatusValues) {
    const StatusValueInfo::Metric& metric = info.metric;
    MetricFamily family =
        Family(std::string(metric.name), std::string(metric.help), MetricType::kGauge);
    for (const PackView& pack : snapshot.packs) {
      if (!pack.seen) continue;
      const int64_t raw = int64_t{RawValue(pack.values, info.value)} * metric.multiply;
      family.samples.push_back(
          {PackLabels(snapshot, pack), ScaledText(raw, info.decimals + metric.extraDecimals)});
    }
    families.push_back(std::move(family));
  }
  MetricFamily alarms =
      Family("vornel_pack_alarm", "1 while the pack raises the alarm, else 0.", MetricType::kGauge);
  for (const PackView& pack : snapshot.packs) {
    if (!pack.seen) continue;
    for (int bit = 0; bit < kAlarmCount; ++bit) {
      std::vector<MetricLabel> labels = PackLabels(snapshot, pack);
      labels.push_back({"alarm", std::string(kAlarmKeys[bit])});
      alarms.samples.push_back(
          {std::move(labels), AlarmRaised(pack.values.stateWord, bit) ? "1" : "0"});
    }
  }
  families.push_back(std::move(alarms));
  return families;
}

std::vector<MetricFamily> PackEnergyFamilies(const Snapshot& snapshot) {
  std::vector<MetricFamily> families;
  for (const EnergyFamily& energyFamily : kEnergyFamilies) {
    MetricFamily family = Family(energyFamily.name, energyFamily.help, MetricType::kCounter);
    for (const PackView& pack : snapshot.packs) {
      if (!pack.energy) continue;
      // In thousandths of a coulomb or joule: whole figures, finer than the count's accuracy.
      const double base = (*pack.energy).*energyFamily.member * 3600;
      family.samples.push_back(
          {PackLabels(snapshot, pack), ScaledText(std::llround(base * 1000), 3)});
    }
    if (!family.samples.empty()) families.push_back(std::move(family));
  }
  return families;
}

std::vector<MetricFamily> PackAvailabilityFamilies(const Snapshot& snapshot) {
  MetricFamily up =
      Family("vornel_pack_up",
             "1 while the pack's values are live, 0 when it is silent or no port is open.",
             MetricType::kGauge);
  MetricFamily lastReply =
      Family("vornel_pack_last_reply_timestamp_seconds",
             "When the pack's latest accepted reply came, in seconds since the epoch.",
             MetricType::kGauge);
  for (const PackView& pack : snapshot.packs) {
    up.samples.push_back({PackLabels(snapshot, pack), pack.stale ? "0" : "1"});
    if (pack.seen) {
      lastReply.samples.push_back({PackLabels(snapshot, pack), ScaledText(pack.lastReplyMs, 3)});
    }
  }
  std::vector<MetricFamily> families;
  families.push_back(std::move(up));
  families.push_back(std::move(lastReply));
  return families;
}

std::vector<MetricFamily> LinkFamilies(const Snapshot& snapshot) {
  const LinkView& link = snapshot.link;
  std::vector<MetricFamily> families;
  MetricFamily state =
      Family("vornel_link_state", "1 for the link's current state, else 0.", MetricType::kGauge);
  for (const LinkState s : kStates) {
    state.samples.push_back(
        {{NodeLabel(snapshot), {"state", LinkStateName(s)}}, s == link.state ? "1" : "0"});
  }
  families.push_back(std::move(state));
  // Counters start from zero at every opening of the port.
  families.push_back(NodeCounter(snapshot, "vornel_link_requests_total",
                                 "Status requests written to the port.", link.requests));
  families.push_back(NodeCounter(snapshot, "vornel_link_frames_accepted_total",
                                 "Replies that passed every check.", link.accepted));
  MetricFamily rejected =
      Family("vornel_link_frames_rejected_total", "Frames refused, by the first check that failed.",
             MetricType::kCounter);
  for (std::size_t v = 1; v < kVerdictCount; ++v) {
    rejected.samples.push_back(
        {{NodeLabel(snapshot), {"reason", kReasons[v]}}, std::to_string(link.byVerdict[v])});
  }
  families.push_back(std::move(rejected));
  families.push_back(NodeCounter(snapshot, "vornel_link_silences_total",
                                 "Times a pack went silent.", link.silences));
  families.push_back(NodeCounter(snapshot, "vornel_link_write_failures_total",
                                 "Requests the port would not take.", link.writeFailures));
  families.push_back(NodeCounter(snapshot, "vornel_link_receive_dropped_bytes_total",
                                 "Received bytes the full receive queue had no room for.",
                                 link.queueDroppedBytes));
  return families;
}

std::vector<MetricFamily> OutletFamilies(const Snapshot& snapshot) {
  const OutletCounters& o = snapshot.link.outlets;
  std::vector<MetricFamily> families;
  const auto counter = [&](const std::optional<uint64_t>& value, const char* name,
                           const char* help) {
    if (value) families.push_back(NodeCounter(snapshot, name, help, *value));
  };
  counter(o.mqttSent, "vornel_mqtt_messages_sent_total", "MQTT messages handed to the broker.");
  counter(o.mqttDropped, "vornel_mqtt_messages_dropped_total",
          "MQTT state messages dropped because the queue was full.");
  counter(o.samplesRecorded, "vornel_history_samples_recorded_total",
          "Samples written to the history file.");
  counter(o.samplesDropped, "vornel_history_samples_dropped_total",
          "Items the history writer refused because its queue was full.");
  return families;
}

std::vector<MetricFamily> ProcessFamilies(const ProcessStats& stats) {
  std::vector<MetricFamily> families;
  const auto add = [&](const char* name, const char* help, MetricType type, double value) {
    MetricFamily family = Family(name, help, type);
    family.samples.push_back({{}, ScaledText(std::llround(value * 1000), 3)});
    families.push_back(std::move(family));
  };
  const auto count = [&](const char* name, const char* help, uint64_t value) {
    MetricFamily family = Family(name, help, MetricType::kGauge);
    family.samples.push_back({{}, std::to_string(value)});
    families.push_back(std::move(family));
  };
  add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
      MetricType::kCounter, stats.cpuSeconds);
  count("process_resident_memory_bytes", "Resident memory size in bytes.", stats.residentBytes);
  if (stats.virtualBytes) {
    count("process_virtual_memory_bytes", "Virtual memory size in bytes.", *stats.virtualBytes);
  }
  add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
      MetricType::kGauge, stats.startTimeSeconds);
  if (stats.openFiles) {
    count("process_open_fds", "Number of open file descriptors.", *stats.openFiles);
  }
  if (stats.maxFiles) {
    count("process_max_fds", "Maximum number of open file descriptors.", *stats.maxFiles);
  }
  if (stats.handles) count("process_handles", "Number of open handles.", *stats.handles);
  return families;
}

MetricFamily BuildInfoFamily() {
  MetricFamily family = Family("vornel_build_info",
                               "A constant 1, labelled with the version of the program and the "
                               "system it was built for.",
                               MetricType::kGauge);
  family.samples.push_back({{{"version", kVersion}, {"system", SystemName()}}, "1"});
  return family;
}

std::vector<MetricFamily> MetricFamilies(const Snapshot& snapshot) {
  std::vector<MetricFamily> families;
  for (auto part : {PackValueFamilies, PackEnergyFamilies, PackAvailabilityFamilies, LinkFamilies,
                    OutletFamilies}) {
    std::vector<MetricFamily> more = part(snapshot);
    families.insert(families.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  }
  return families;
}

std::string MetricsText(const Snapshot& snapshot) {
  return PrometheusText(MetricFamilies(snapshot));
}

}  // namespace vornel::web
