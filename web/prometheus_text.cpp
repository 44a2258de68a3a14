#include "web/prometheus_text.h"

namespace vornel::web {

namespace {

const char* TypeName(MetricType type) {
  return type == MetricType::kCounter ? "counter" : "gauge";
}

// A help text may hold any character but backslash and newline unescaped.
void AppendHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendSample(std::string& out, const std::string& name, const MetricSample& sample) {
  out += name;
  if (!sample.labels.empty()) {
    out += '{';
    bool first = true;
    for (const MetricLabel& label : sample.labels) {
      if (!first) out += ',';
      first = false;
      out += label.name;
      out += "=\"";
      out += LabelValue(label.value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += sample.value;
  out += '\n';
}

}  // namespace

std::string LabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PrometheusText(const std::vector<MetricFamily>& families) {
  std::size_t samples = 0;
  for (const MetricFamily& family : families) samples += family.samples.size();
  std::string out;
  out.reserve(families.size() * 120 + samples * 80);
  for (const MetricFamily& family : families) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendHelp(out, family.help);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TypeName(family.type);
    out += '\n';
    for (const MetricSample& sample : family.samples) AppendSample(out, family.name, sample);
  }
  return out;
}

}  // namespace vornel::web
