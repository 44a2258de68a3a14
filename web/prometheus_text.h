// Metric families in Prometheus' text exposition format (version 0.0.4).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/metric_family.h"

namespace vornel::web {

// Each family in order: its HELP and TYPE lines, then one line per sample,
// name{label="value",...} value. A family without samples is still described.
std::string PrometheusText(const std::vector<MetricFamily>& families);

// A label value with the format's escapes for backslash, quote and newline.
std::string LabelValue(std::string_view text);

}  // namespace vornel::web
