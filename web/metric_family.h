// The metrics as Prometheus models them: a family has a name, a help text, a type and its
// samples, each sample its labels and a value. What is measured is gathered into families
// (web/metrics_text.h); one serializer writes them (web/prometheus_text.h).
#pragma once

#include <string>
#include <vector>

namespace vornel::web {

enum class MetricType { kGauge, kCounter };

struct MetricLabel {
  std::string name;
  std::string value;  // as it is: the serializer escapes it
};

struct MetricSample {
  std::vector<MetricLabel> labels;
  std::string value;  // the number as the exposition writes it ("-1.05", "1")
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<MetricSample> samples;
};

}  // namespace vornel::web
