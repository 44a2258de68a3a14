// What a recorded session comes to: its times, the charge and energy counted (live, as the
// file kept it, or from its samples for a file from before), the ranges of its values, the pack's own readings at the start and end, the
// time each alarm was raised, and the capacity check, which sets the counted charge
// against what the pack said of itself.
//
// Built from what the history already holds; reads the disk (a worker's job in the window),
// a sample at a time: a week-long session takes no more memory than a short one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "energy/energy_counter.h"
#include "history/history_reader.h"
#include "protocol/battery_status.h"

namespace vornel::energy {

struct Range {
  double min = 0;
  double mean = 0;
  double max = 0;
};

// The pack's own readings at one moment, in their units.
struct PackReading {
  double socPct = 0;
  double remainAh = 0;
  double remainWh = 0;
};

// The counted charge set against the pack's own change in remaining capacity, and the
// full capacity the pack's change in SOC implies for that charge. Differences in percent
// of the counted figure: positive when the pack claims more moved than was counted.
struct CapacityCheck {
  double countedAh = 0;   // net, charge positive
  double reportedAh = 0;  // the change in remaining capacity
  std::optional<double> reportedDiffPct;
  std::optional<double> impliedCapacityAh;  // countedAh over the change in SOC
  std::optional<double> packCapacityAh;     // the pack's remaining capacity over its SOC, at start
  std::optional<double> impliedDiffPct;     // implied against the pack's own capacity
};

struct SessionReport {
  history::SessionSummary session;
  int64_t startMs = 0;
  int64_t endMs = 0;
  int64_t samples = 0;
  int64_t firstMs = 0, lastMs = 0;  // the first and last sample's time (none: 0)
  int64_t maxGapMs = 0;
  EnergyTotals totals;
  std::optional<Range> voltage, current, temperature;
  std::optional<PackReading> first, last;
  std::array<int64_t, kAlarmCount> alarmMs{};
  std::optional<CapacityCheck> check;

  int64_t durationMs() const { return endMs - startMs; }
};

// The gap limit of a stored session whose median reply period is this: the live rule
// (MaxGapFor), never less than at the default poll period, since a session of quick bursts
// has no slower period of its own.
int64_t StoredMaxGapFor(int64_t medianReplyPeriodMs);

// The samples alone; start and end are the first and last sample's (the tests' way in).
SessionReport ReportOf(const std::vector<history::StoredSample>& samples);

// A whole session from the history.
SessionReport ReportOf(history::HistoryReader& reader, const history::SessionSummary& session);

// A pack's totals over every session the history holds, as a counter kept across restarts
// starts from. Reads every sample of the pack: a worker's job.
EnergyTotals PackTotals(history::HistoryReader& reader, uint8_t batteryId);

// Equivalent full cycles: the charge moved each way, averaged, over the nominal capacity.
double FullCycles(const EnergyTotals& totals, double nominalAh);

std::string ReportText(const SessionReport& report, std::optional<double> nominalAh);
std::string ReportJson(const SessionReport& report, std::optional<double> nominalAh);

}  // namespace vornel::energy
