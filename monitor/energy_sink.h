// Counts the charge and energy through each pack polled, from its accepted replies, for as
// long as the monitor runs: vornel-cli's --stats and whoever wants a live total.
//
// Owner's thread only, as every sink.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "energy/energy_counter.h"
#include "monitor/monitor_events.h"

namespace vornel {

class EnergySink : public MonitorSink {
 public:
  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

  // The pack's totals so far; zero for a pack never heard.
  energy::EnergyTotals totals(uint8_t id) const;
  // One line a pack heard, in ID order: "energy 60: charged 0.0000 Ah 0.000 Wh, ...".
  std::string Report() const;

 private:
  std::map<uint8_t, energy::EnergyCounter> counters_;
  int64_t maxGapMs_ = 0;
};

}  // namespace vornel
