// The state as metric families: one gauge family per value in base units, the alarm flags,
// the counted charge and energy, each pack's availability, and the counters of the link and
// of the other outlets. Labels: node (this bench) and id (the pack, two hex digits).
#pragma once

#include <string>
#include <vector>

#include "platform/process_stats.h"
#include "web/metric_family.h"
#include "web/prometheus_text.h"
#include "web/web_state.h"

namespace vornel::web {

// Values and alarms only of packs that answered: a pack never heard has no reading to give.
std::vector<MetricFamily> PackValueFamilies(const Snapshot& snapshot);
// The counters of the packs whose charge and energy are counted; none while none is.
std::vector<MetricFamily> PackEnergyFamilies(const Snapshot& snapshot);
// Whether each pack's values are live, and when its latest reply came.
std::vector<MetricFamily> PackAvailabilityFamilies(const Snapshot& snapshot);
// The link's state and its counters.
std::vector<MetricFamily> LinkFamilies(const Snapshot& snapshot);
// The other outlets' counters, each only while its outlet runs.
std::vector<MetricFamily> OutletFamilies(const Snapshot& snapshot);

// What every exporter serves about itself: its process as the Prometheus client libraries
// name it (CPU, memory, descriptors or handles, start time), and vornel_build_info.
std::vector<MetricFamily> ProcessFamilies(const ProcessStats& stats);
MetricFamily BuildInfoFamily();

// All of the above but the process's, in that order.
std::vector<MetricFamily> MetricFamilies(const Snapshot& snapshot);

// MetricFamilies in the text exposition format: what /metrics serves.
std::string MetricsText(const Snapshot& snapshot);

// A fixed-point number: raw / 10^decimals, written exactly ("-1.25", "0.08", "3").
std::string ScaledText(int64_t raw, int decimals);

}  // namespace vornel::web
