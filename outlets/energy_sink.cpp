#include "outlets/energy_sink.h"

#include <chrono>
#include <cstdio>

#include "monitor/monitor.h"
#include "protocol/frame.h"

namespace vornel {

void EnergySink::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  switch (event.kind) {
    case MonitorEventKind::kReplyAccepted: {
      if (event.values == nullptr) return;
      // The gap limit follows how often this pack answers, measured or expected.
      const int64_t maxGapMs = energy::MaxGapFor(monitor.RefreshPeriod(event.id).count());
      auto it = counters_.try_emplace(event.id, maxGapMs).first;
      it->second.SetMaxGapMs(maxGapMs);
      // The steady clock: a step of the wall clock is no gap and no overlap.
      const int64_t ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(event.when.mono.time_since_epoch())
              .count();
      it->second.Add(energy::ReadingOf(ms, *event.values));
      break;
    }
    case MonitorEventKind::kPackSilent:
      if (auto it = counters_.find(event.id); it != counters_.end()) it->second.Break();
      break;
    case MonitorEventKind::kPortLost:
    case MonitorEventKind::kClosed:
      for (auto& [id, counter] : counters_) counter.Restart();
      break;
    default:
      break;
  }
}

energy::EnergyTotals EnergySink::totals(uint8_t id) const {
  const auto it = counters_.find(id);
  return it == counters_.end() ? energy::EnergyTotals{} : it->second.totals();
}

std::map<uint8_t, energy::EnergyTotals> EnergySink::AllTotals() const {
  std::map<uint8_t, energy::EnergyTotals> all;
  for (const auto& [id, counter] : counters_) all[id] = counter.totals();
  return all;
}

std::string EnergySink::Report() const {
  std::string out;
  for (const auto& [id, counter] : counters_) {
    const energy::EnergyTotals& t = counter.totals();
    char line[256];
    std::snprintf(line, sizeof line,
                  "energy %s: charged %.4f Ah %.3f Wh, discharged %.4f Ah %.3f Wh, "
                  "unmeasured %.1f s\n",
                  HexByte(id).c_str(), t.chargeAh, t.chargeWh, t.dischargeAh, t.dischargeWh,
                  static_cast<double>(t.unmeasuredMs) / 1000);
    out += line;
  }
  return out;
}

}  // namespace vornel
