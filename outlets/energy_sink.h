// Counts the charge and energy through each pack polled, from its accepted replies, for as
// long as the monitor runs: the one count per pack that every outlet reads (the history,
// MQTT, the live page, vornel-cli's records and --stats). A gap between two replies longer
// than energy::MaxGapFor the pack's refresh period is left out as unmeasured.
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
  // Every pack heard so far, with its totals.
  std::map<uint8_t, energy::EnergyTotals> AllTotals() const;
  // One line a pack heard, in ID order: "energy 60: charged 0.0000 Ah 0.000 Wh, ...".
  std::string Report() const;

 private:
  std::map<uint8_t, energy::EnergyCounter> counters_;
};

}  // namespace vornel
