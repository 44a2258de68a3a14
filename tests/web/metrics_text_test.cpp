// The metrics text: values in base units, exact decimals, labels escaped, and every line
// in Prometheus' text format.
#include "web/metrics_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace vornel::web {
namespace {

struct ScaledCase {
  const char* name;
  int64_t raw;
  int decimals;
  const char* text;
};

class Scaled : public testing::TestWithParam<ScaledCase> {};

TEST_P(Scaled, IsWrittenExactly) {
  EXPECT_EQ(ScaledText(GetParam().raw, GetParam().decimals), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Scaled,
    testing::Values(ScaledCase{"Whole", 52, 0, "52"}, ScaledCase{"TwoPlaces", 5230, 2, "52.3"},
                    ScaledCase{"NoFraction", 5200, 2, "52"},
                    ScaledCase{"BelowOne", 8, 2, "0.08"},
                    ScaledCase{"NegativeBelowOne", -5, 1, "-0.5"},
                    ScaledCase{"Negative", -105, 2, "-1.05"}, ScaledCase{"Zero", 0, 3, "0"},
                    ScaledCase{"RatioOfAPercent", 97, 2, "0.97"},
                    ScaledCase{"FullRatio", 100, 2, "1"},
                    ScaledCase{"Largest", 65535, 2, "655.35"}),
    [](const auto& row) { return row.param.name; });

Snapshot TwoPacks() {
  Snapshot s;
  s.node = "bench \"A\"\\1\n";
  PackView seen;
  seen.id = 0x60;
  seen.seen = true;
  seen.stale = false;
  seen.values.voltage = 1205;
  seen.values.current = -105;
  seen.values.soc = 80;
  seen.values.soh = 97;
  seen.values.temperature = -25;
  seen.values.stateWord = 0x41;
  seen.values.chargeMinutes = 30;
  seen.values.dischargeMinutes = 120;
  seen.values.remainCapacity = 5000;
  seen.values.remainEnergy = 6000;
  seen.lastReplyMs = 1700000000123;
  seen.energy = energy::EnergyTotals{0.5, 1.25, 6.1, 0.0001};
  PackView unseen;
  unseen.id = 0x7F;
  s.packs = {seen, unseen};
  s.link.state = LinkState::kPolling;
  s.link.requests = 10;
  s.link.accepted = 7;
  s.link.byVerdict[static_cast<std::size_t>(ReplyVerdict::kBadChecksum)] = 2;
  return s;
}

// name{labels} -> value, for the sample lines.
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

const std::string kPack60 = R"(node="bench \"A\"\\1\n",id="60")";
const std::string kPack7F = R"(node="bench \"A\"\\1\n",id="7F")";
const std::string kNode = R"(node="bench \"A\"\\1\n")";

TEST(Metrics, GiveEachValueInItsBaseUnit) {
  const auto samples = Samples(MetricsText(TwoPacks()));
  const std::map<std::string, std::string> expected = {
      {"vornel_pack_voltage_volts", "12.05"},
      {"vornel_pack_current_amperes", "-1.05"},
      {"vornel_pack_state_of_charge_ratio", "0.8"},
      {"vornel_pack_state_of_health_ratio", "0.97"},
      {"vornel_pack_temperature_celsius", "-2.5"},
      {"vornel_pack_state_word", "65"},
      {"vornel_pack_time_to_full_seconds", "1800"},
      {"vornel_pack_time_to_empty_seconds", "7200"},
      {"vornel_pack_remaining_charge_coulombs", "180000"},  // 50 Ah
      {"vornel_pack_remaining_energy_joules", "2160000"},   // 600 Wh
      {"vornel_pack_up", "1"},
      {"vornel_pack_last_reply_timestamp_seconds", "1700000000.123"},
      // Counted charge and energy, in coulombs and joules as the remaining ones.
      {"vornel_pack_charged_coulombs_total", "1800"},
      {"vornel_pack_discharged_coulombs_total", "4500"},
      {"vornel_pack_charged_joules_total", "21960"},
      {"vornel_pack_discharged_joules_total", "0.36"},
  };
  for (const auto& [name, value] : expected) {
    const auto it = samples.find(name + "{" + kPack60 + "}");
    ASSERT_NE(it, samples.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
}

TEST(Metrics, GiveTheAlarmsOfTheStateWord) {
  const auto samples = Samples(MetricsText(TwoPacks()));
  // 0x41: over-voltage (bit 0) and the BMU error (bit 6).
  EXPECT_EQ(samples.at("vornel_pack_alarm{" + kPack60 + ",alarm=\"overVoltage\"}"), "1");
  EXPECT_EQ(samples.at("vornel_pack_alarm{" + kPack60 + ",alarm=\"bmuError\"}"), "1");
  EXPECT_EQ(samples.at("vornel_pack_alarm{" + kPack60 + ",alarm=\"lowTemperature\"}"), "0");
}

TEST(Metrics, GiveAPackNeverHeardOnlyItsAvailability) {
  const auto samples = Samples(MetricsText(TwoPacks()));
  EXPECT_EQ(samples.at("vornel_pack_up{" + kPack7F + "}"), "0");
  for (const auto& [key, value] : samples) {
    if (key.find(kPack7F) != std::string::npos) {
      EXPECT_EQ(key, "vornel_pack_up{" + kPack7F + "}");
    }
  }
}

TEST(Metrics, CountTheLinkAndEachReasonOfARefusal) {
  const auto samples = Samples(MetricsText(TwoPacks()));
  EXPECT_EQ(samples.at("vornel_link_requests_total{" + kNode + "}"), "10");
  EXPECT_EQ(samples.at("vornel_link_frames_accepted_total{" + kNode + "}"), "7");
  EXPECT_EQ(samples.at("vornel_link_frames_rejected_total{" + kNode + ",reason=\"checksum\"}"),
            "2");
  EXPECT_EQ(samples.at("vornel_link_frames_rejected_total{" + kNode + ",reason=\"length\"}"), "0");
  EXPECT_EQ(samples.at("vornel_link_state{" + kNode + ",state=\"polling\"}"), "1");
  EXPECT_EQ(samples.at("vornel_link_state{" + kNode + ",state=\"closed\"}"), "0");
}

// Prometheus must read each refusal under its own reason: a wrong pack answering is a
// different fault from a device that does not speak the protocol.
TEST(Metrics, CountEachRefusalUnderItsOwnReasonOnly) {
  const struct {
    ReplyVerdict verdict;
    const char* reason;
  } rows[] = {
      {ReplyVerdict::kBadLength, "length"},
      {ReplyVerdict::kBadCommand, "command"},
      {ReplyVerdict::kBadId, "id"},
      {ReplyVerdict::kBadSecondId, "second_id"},
      {ReplyVerdict::kBadChecksum, "checksum"},
  };
  for (const auto& row : rows) {
    Snapshot s = TwoPacks();
    s.link.byVerdict = {};
    s.link.byVerdict[static_cast<std::size_t>(row.verdict)] = 3;
    const auto samples = Samples(MetricsText(s));
    for (const auto& other : rows) {
      const std::string key =
          "vornel_link_frames_rejected_total{" + kNode + ",reason=\"" + other.reason + "\"}";
      ASSERT_EQ(samples.count(key), 1U) << key;
      EXPECT_EQ(samples.at(key), other.verdict == row.verdict ? "3" : "0")
          << "refused for " << row.reason << ", read under " << other.reason;
    }
  }
}

TEST(Metrics, GiveTheOutletsCountersOnlyWhileTheyRun) {
  Snapshot s = TwoPacks();
  EXPECT_EQ(MetricsText(s).find("vornel_mqtt"), std::string::npos);
  s.link.outlets.mqttSent = 5;
  s.link.outlets.mqttDropped = 1;
  s.link.outlets.samplesRecorded = 9;
  s.link.outlets.samplesDropped = 0;
  const auto samples = Samples(MetricsText(s));
  EXPECT_EQ(samples.at("vornel_mqtt_messages_sent_total{" + kNode + "}"), "5");
  EXPECT_EQ(samples.at("vornel_mqtt_messages_dropped_total{" + kNode + "}"), "1");
  EXPECT_EQ(samples.at("vornel_history_samples_recorded_total{" + kNode + "}"), "9");
  EXPECT_EQ(samples.at("vornel_history_samples_dropped_total{" + kNode + "}"), "0");
}

bool IsName(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

bool IsNumber(std::string_view value);

// name{label="value",...} number, with only the escapes \\ \" \n in values, or name number.
bool IsSample(std::string_view line, std::string& name) {
  const std::size_t brace = line.find('{');
  const std::size_t space = line.find(' ');
  if (space != std::string_view::npos && (brace == std::string_view::npos || space < brace)) {
    // No labels: the name, a space, the value.
    if (!IsName(line.substr(0, space))) return false;
    name = line.substr(0, space);
    return IsNumber(line.substr(space + 1));
  }
  if (brace == std::string_view::npos || !IsName(line.substr(0, brace))) return false;
  name = line.substr(0, brace);
  std::size_t i = brace + 1;
  for (;;) {
    const std::size_t eq = line.find('=', i);
    if (eq == std::string_view::npos || !IsName(line.substr(i, eq - i))) return false;
    if (eq + 1 >= line.size() || line[eq + 1] != '"') return false;
    i = eq + 2;
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\n') return false;
      if (line[i] == '\\') {
        if (i + 1 >= line.size() || std::string_view("\\\"n").find(line[i + 1]) == std::string_view::npos) {
          return false;
        }
        ++i;
      }
      ++i;
    }
    if (i + 1 >= line.size()) return false;
    ++i;  // the closing quote
    if (line[i] == ',') {
      ++i;
      continue;
    }
    if (line[i] != '}' || i + 2 >= line.size() || line[i + 1] != ' ') return false;
    break;
  }
  return IsNumber(line.substr(i + 2));
}

bool IsNumber(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  const std::size_t dot = value.find('.');
  const std::string_view whole = value.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "0" : value.substr(dot + 1);
  return !whole.empty() && !fraction.empty() &&
         whole.find_first_not_of("0123456789") == std::string_view::npos &&
         fraction.find_first_not_of("0123456789") == std::string_view::npos;
}

// The names and units every Prometheus client library gives a process, so that the
// dashboards and alerts people already have work on this one; what a system cannot say is
// left out rather than given as zero.
TEST(Metrics, DescribeTheProcessAsClientLibrariesDo) {
  struct Case {
    const char* name;
    ProcessStats stats;
    std::map<std::string, std::string> samples;
  };
  const Case cases[] = {
      {"Linux",
       {1.25, 1797590713.5, 7884800, 1034690560, 13, 1024, std::nullopt},
       {{"process_cpu_seconds_total", "1.25"},
        {"process_start_time_seconds", "1797590713.5"},
        {"process_resident_memory_bytes", "7884800"},
        {"process_virtual_memory_bytes", "1034690560"},
        {"process_open_fds", "13"},
        {"process_max_fds", "1024"}}},
      {"Windows",
       {0.001, 1797590713, 1, 2, std::nullopt, std::nullopt, 250},
       {{"process_cpu_seconds_total", "0.001"},
        {"process_start_time_seconds", "1797590713"},
        {"process_resident_memory_bytes", "1"},
        {"process_virtual_memory_bytes", "2"},
        {"process_handles", "250"}}},
      {"WhatTheSystemDidNotSay",
       {2, 1797590713, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {{"process_cpu_seconds_total", "2"},
        {"process_start_time_seconds", "1797590713"},
        {"process_resident_memory_bytes", "3"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Samples(PrometheusText(ProcessFamilies(c.stats))), c.samples) << c.name;
  }
  const std::map<std::string, std::string> info = Samples(PrometheusText({BuildInfoFamily()}));
  ASSERT_EQ(info.size(), 1U);
  EXPECT_TRUE(info.begin()->first.starts_with("vornel_build_info{version=\"")) << info.begin()->first;
  EXPECT_EQ(info.begin()->second, "1");
}

TEST(Metrics, FollowTheTextFormat) {
  Snapshot s = TwoPacks();
  s.link.outlets.mqttSent = 1;
  std::vector<MetricFamily> own{BuildInfoFamily()};
  for (MetricFamily& family : ProcessFamilies({1, 2, 3, 4, 5, 6, 7})) own.push_back(family);
  const std::string text = MetricsText(s) + PrometheusText(own);
  std::set<std::string> described;
  std::string typed;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string hash, keyword, name, type;
    words >> hash >> keyword >> name >> type;
    if (line.starts_with("# HELP ")) {
      EXPECT_TRUE(IsName(name)) << line;
      EXPECT_TRUE(described.insert(name).second) << "described twice: " << line;
    } else if (line.starts_with("# TYPE ")) {
      typed = name;
      EXPECT_TRUE(type == "gauge" || type == "counter") << line;
      if (type == "counter") {
        EXPECT_TRUE(typed.ends_with("_total")) << line;
      }
    } else {
      ASSERT_TRUE(IsSample(line, name)) << line;
      EXPECT_EQ(name, typed) << "a sample outside its family: " << line;
    }
  }
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace vornel::web
