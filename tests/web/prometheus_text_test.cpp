// The serializer alone: families in, the exposition text out, escapes where the format
// wants them.
#include "web/prometheus_text.h"

#include <gtest/gtest.h>

namespace vornel::web {
namespace {

struct TextCase {
  const char* name;
  std::vector<MetricFamily> families;
  std::string text;
};

class Serialized : public testing::TestWithParam<TextCase> {};

TEST_P(Serialized, IsTheExpositionFormat) {
  EXPECT_EQ(PrometheusText(GetParam().families), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Families, Serialized,
    testing::Values(
        TextCase{"Nothing", {}, ""},
        TextCase{"AFamilyWithoutSamplesIsStillDescribed",
                 {{"a_ratio", "Help.", MetricType::kGauge, {}}},
                 "# HELP a_ratio Help.\n# TYPE a_ratio gauge\n"},
        TextCase{"SamplesFollowTheirFamilyInOrder",
                 {{"b_total",
                   "Counted.",
                   MetricType::kCounter,
                   {{{{"node", "x"}, {"id", "60"}}, "1"}, {{{"node", "x"}, {"id", "61"}}, "2.5"}}},
                  {"c", "C.", MetricType::kGauge, {{{{"node", "x"}}, "-1"}}}},
                 "# HELP b_total Counted.\n# TYPE b_total counter\n"
                 "b_total{node=\"x\",id=\"60\"} 1\nb_total{node=\"x\",id=\"61\"} 2.5\n"
                 "# HELP c C.\n# TYPE c gauge\nc{node=\"x\"} -1\n"},
        TextCase{"ASampleWithoutLabelsHasNoBraces",
                 {{"e_seconds", "E.", MetricType::kGauge, {{{}, "1.5"}}}},
                 "# HELP e_seconds E.\n# TYPE e_seconds gauge\ne_seconds 1.5\n"},
        // Label values escape backslash, quote and newline; help texts backslash and
        // newline, a quote there being plain text.
        TextCase{"EscapesLabelValuesAndHelp",
                 {{"d",
                   "Say \"a\\b\"\nnow.",
                   MetricType::kGauge,
                   {{{{"node", "be\"nch\\1\n"}}, "0"}}}},
                 "# HELP d Say \"a\\\\b\"\\nnow.\n# TYPE d gauge\n"
                 "d{node=\"be\\\"nch\\\\1\\n\"} 0\n"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vornel::web
