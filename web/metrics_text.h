// The state in Prometheus' text exposition format: one gauge family per value in base
// units, the alarm flags, each pack's availability, and the counters of the link and of
// the other outlets. Labels: node (this bench) and id (the pack, two hex digits).
#pragma once

#include <string>

#include "web/web_state.h"

namespace vornel::web {

std::string MetricsText(const Snapshot& snapshot);

// A fixed-point number: raw / 10^decimals, written exactly ("-1.25", "0.08", "3").
std::string ScaledText(int64_t raw, int decimals);

// A label value with Prometheus' escapes for backslash, quote and newline.
std::string LabelValue(std::string_view text);

}  // namespace vornel::web
