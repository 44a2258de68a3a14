// The table of the ten status values, checked through what each outlet gives a user: the
// detail view's texts, the records, the state JSON with Home Assistant's templates, the
// history's columns and the graph's scales must agree on every value.
#include "protocol/status_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "history/sample_values.h"
#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "protocol/status_text.h"
#include "publish/pack_topics.h"
#include "graph/graph_values.h"

namespace vornel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kTime = std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + 8h;

// Each field by its member name, with a value no other field holds.
BatteryStatus DistinctStatus() {
  BatteryStatus s;
  s.voltage = 4977;
  s.current = -1234;
  s.soc = 53;
  s.soh = 97;
  s.temperature = -55;
  s.stateWord = 0x45;
  s.chargeMinutes = 17;
  s.dischargeMinutes = 214;
  s.remainCapacity = 5114;
  s.remainEnergy = 25452;
  return s;
}

// The expected side of the field test, looked up by key and not through the table under test. It
// must hold the same numbers as DistinctStatus(), so change both together. The state word 0x45 is
// expected as decimal 69, since std::stol reads the csv cell in base ten.
const std::map<std::string, long> kByMemberName = {{"voltage", 4977},
                                                   {"current", -1234},
                                                   {"soc", 53},
                                                   {"soh", 97},
                                                   {"temperature", -55},
                                                   {"stateWord", 0x45},
                                                   {"chargeMinutes", 17},
                                                   {"dischargeMinutes", 214},
                                                   {"remainCapacity", 5114},
                                                   {"remainEnergy", 25452}};

// Empty fields are kept and newlines dropped, so "a,,b\n" gives "a", "" and "b", and a record's
// last cell compares without its line end. Quoted fields are not understood: a separator inside
// quotes would still split.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : line) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else if (c != '\n') {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// Puts an underscore before each capital and lowers it: "remainCapacity" becomes
// "remain_capacity". The cast to unsigned char is needed because std::isupper is undefined for
// negative char values.
std::string SnakeCase(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The slash before the key makes it match a whole topic level, not the tail of a longer key. When
// no sensor matches, the failure is recorded but the test goes on with an empty object, for which
// HaShows() answers "unknown template".
json SensorConfig(const std::vector<publish::Message>& messages, std::string_view key) {
  const std::string suffix = "/" + std::string(key) + "/config";
  for (const publish::Message& m : messages) {
    if (m.topic.starts_with("homeassistant/sensor/") && m.topic.ends_with(suffix)) {
      return json::parse(m.payload);
    }
  }
  ADD_FAILURE() << "no sensor for " << key;
  return json::object();
}

// What Home Assistant shows: the sensor's template applied to the state JSON, rounded to
// its display precision; a negative number written the detail view's way.
std::string HaShows(const json& config, const json& state) {
  const std::string tmpl = config.value("value_template", "");
  std::smatch m;
  // Group 1 is the JSON key and group 2 the optional divisor. The whole template has to match one
  // of the two patterns, so a template written any other way comes back as an error text that
  // equals no displayed number, and the comparison fails with the template in its message.
  static const std::regex kNumber(R"(\{\{ value_json\.(\w+)(?: / (\d+))? \}\})");
  static const std::regex kHex(R"(\{\{ '%04X' \| format\(value_json\.(\w+)\) \}\})");
  char text[32];
  if (std::regex_match(tmpl, m, kHex)) {
    if (!state.contains(m[1].str())) return "no key " + m[1].str();
    std::snprintf(text, sizeof text, "%04X", state[m[1].str()].get<unsigned>());
    return text;
  }
  if (!std::regex_match(tmpl, m, kNumber)) return "unknown template " + tmpl;
  if (!state.contains(m[1].str())) return "no key " + m[1].str();
  const double divisor = m[2].matched ? std::stod(m[2].str()) : 1.0;
  const double value = state[m[1].str()].get<double>() / divisor;
  // The magnitude is printed and the sign put in front afterwards, with a space: -1205 divided by
  // 100 at precision 2 gives "- 12.05".
  std::snprintf(text, sizeof text, "%.*f", config.value("suggested_display_precision", 0),
                value < 0 ? -value : value);
  return (value < 0 ? "- " : "") + std::string(text);
}

// Multiplies by the graph's scale where HaShows() divides by the template's divisor, so the two
// reach the text by separate arithmetic and a wrong scale in either shows up.
std::string GraphShows(const GraphValueInfo& info, int32_t raw) {
  char text[32];
  const double value = raw * info.scale;
  std::snprintf(text, sizeof text, "%.*f", info.decimals, value < 0 ? -value : value);
  return (value < 0 ? "- " : "") + std::string(text);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Sets one field at a time to each raw value and takes the detail view's text as the reference for
// the other two outlets.
TEST(StatusValues, TheDetailViewHomeAssistantAndTheGraphShowTheSameNumberForEachRawValue) {
  const auto discovery =
      publish::DiscoveryMessages({"b1", "homeassistant", "1.0", kPollPeriod}, 0x60);
  // The edges of the fixed-point texts: zero, the last digit, carries, both ends.
  const std::vector<int32_t> raws = {0, 1, 9, 10, 99, 100, 101, 1205, 32767, -1, -10, -105, -32768};
  for (const StatusValueInfo& info : kStatusValues) {
    // One index serves the detail rows, the graph values and the record columns, so all of them
    // have to keep the order that ValueIndex() gives.
    const std::size_t i = ValueIndex(info.value);
    const json config = SensorConfig(discovery, info.key);
    for (const int32_t raw : raws) {
      BatteryStatus status;
      SetRawValue(status, info.value, raw);
      // The comparisons use what the field holds after the write, not what was asked for: -1 in an
      // unsigned 16-bit field reads back as 65535.
      const int32_t stored = RawValue(status, info.value);  // unsigned fields wrap
      const std::string detail = StatusRows(status)[i].text;
      const json state = json::parse(publish::StateJson(0x60, kTime, status));
      SCOPED_TRACE(std::string(info.key) + " raw " + std::to_string(stored));
      if (info.form == ValueForm::kHex) {
        char padded[8];
        std::snprintf(padded, sizeof padded, "%04X", static_cast<unsigned>(stored));
        std::string digits = padded;  // the detail view's lower-case hex has no padding
        // Drops the leading zeros but leaves at least one digit: "0064" becomes "64". For "0000"
        // the search finds nothing and returns npos, so the minimum limits the erase to three
        // characters and "0" remains.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        EXPECT_EQ(Upper(detail), digits);
        EXPECT_EQ(HaShows(config, state), padded);
      } else {
        EXPECT_EQ(HaShows(config, state), detail);
        EXPECT_EQ(GraphShows(kGraphValues[i], stored), detail);
      }
    }
  }
}

TEST(StatusValues, RecordsStateJsonHistoryAndGraphCarryEachFieldUnderItsOwnName) {
  const BatteryStatus s = DistinctStatus();
  const StatusRecord record{kTime, s, false, 0x60};

  const std::vector<std::string> header = Split(FormatHeader(OutputFormat::kCsv), ',');
  const std::vector<std::string> csv = Split(FormatRecord(OutputFormat::kCsv, record), ',');
  const json jsonl = json::parse(FormatRecord(OutputFormat::kJsonl, record));
  const json state = json::parse(publish::StateJson(0x60, kTime, s));
  const history::Values stored = history::ValuesOf(s);
  const auto raw = RawValues(s);
  ASSERT_EQ(header.size(), csv.size());

  for (const StatusValueInfo& info : kStatusValues) {
    const std::string key(info.key);
    SCOPED_TRACE(key);
    // Stops here on a key the map lacks, because at() below would throw instead of naming the
    // problem.
    ASSERT_EQ(kByMemberName.count(key), 1u) << "not a member of BatteryStatus";
    const long expected = kByMemberName.at(key);
    const std::size_t i = ValueIndex(info.value);

    // The csv column and the json key are one name, beside the time and the id.
    ASSERT_EQ(header[2 + i], key);
    EXPECT_EQ(std::stol(csv[2 + i]), expected);
    EXPECT_EQ(jsonl.at(key).get<long>(), expected);
    EXPECT_EQ(state.at(key).get<long>(), expected);
    // The history's column is the same name in its own spelling.
    EXPECT_EQ(info.column, SnakeCase(info.key));
    EXPECT_EQ(history::kValueColumns[i], info.column);
    EXPECT_EQ(stored[i], expected);
    EXPECT_EQ(kGraphValues[i].key, key);
    EXPECT_EQ(raw[i], expected);
  }
  // The loop checks only the way from status to stored values; this checks the way back, where a
  // field restored into the wrong member would make the two differ.
  EXPECT_EQ(history::StatusOf(stored), s);
}

TEST(StatusValues, HomeAssistantGetsAUnitExactlyWhereTheDetailViewShowsOne) {
  const auto discovery =
      publish::DiscoveryMessages({"b1", "homeassistant", "1.0", kPollPeriod}, 0x60);
  for (const StatusValueInfo& info : kStatusValues) {
    SCOPED_TRACE(std::string(info.key));
    const json config = SensorConfig(discovery, info.key);
    // Compares two truths, so it fails both for a unit missing from the discovery and for one sent
    // where the table has none.
    EXPECT_EQ(info.Unit().empty(), !config.contains("unit_of_measurement"));
  }
}

}  // namespace
}  // namespace vornel
