// The JSON the page reads: valid whatever the names hold, and the table the page builds
// its captions from.
#include "web/state_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/status_values.h"

namespace vornel::web {
namespace {

using nlohmann::json;

TEST(StateJson, CarriesTheWindowsCaptionsAndUnits) {
  const json j = json::parse(StateJson(Snapshot{}));
  ASSERT_EQ(j["values"].size(), kStatusValues.size());
  EXPECT_EQ(j["values"][0]["caption"], "전압");
  EXPECT_EQ(j["values"][0]["unit"], "[V]");
  EXPECT_EQ(j["values"][0]["decimals"], 2);
  EXPECT_EQ(j["values"][5]["hex"], true);
  ASSERT_EQ(j["alarms"].size(), static_cast<std::size_t>(kAlarmCount));
  EXPECT_EQ(j["alarms"][6]["caption"], "BMU 에러");
}

TEST(StateJson, StaysValidWithHostileNames) {
  Snapshot s;
  s.node = "<script>alert(1)</script>";
  s.link.port = std::string("/dev/tty\xff\xfe\"\n\\");
  const std::string text = StateJson(s);
  const json j = json::parse(text);  // throws on invalid UTF-8 or escapes
  EXPECT_EQ(j["node"], "<script>alert(1)</script>");
  EXPECT_EQ(j["link"]["port"], "/dev/tty\xEF\xBF\xBD\xEF\xBF\xBD\"\n\\");
  EXPECT_EQ(text.find('\n'), std::string::npos) << "an event's data must be one line";
}

TEST(StateJson, GivesAPacksRawValuesAndAlarms) {
  PackView pack;
  pack.id = 0x61;
  pack.seen = true;
  pack.values.current = -105;
  pack.values.stateWord = 0x41;
  const json j = json::parse(PackJson(pack));
  EXPECT_EQ(j["id"], "61");
  EXPECT_EQ(j["raw"][1], -105);
  EXPECT_EQ(j["hexText"], json({{"stateWord", "41"}})) << "the page shows it as the window does";
  EXPECT_EQ(j["alarms"], json({true, false, false, false, false, false, true}));
  EXPECT_EQ(j["stale"], true);
}

TEST(StateJson, NamesEachRefusalAndOnlyTheOutletsThatRun) {
  LinkView link;
  link.byVerdict[static_cast<std::size_t>(ReplyVerdict::kBadId)] = 3;
  link.outlets.samplesRecorded = 4;
  const json j = json::parse(LinkJson(link));
  EXPECT_EQ(j["rejected"]["ID"], 3);
  EXPECT_EQ(j["samplesRecorded"], 4);
  EXPECT_FALSE(j.contains("mqttSent"));
}

}  // namespace
}  // namespace vornel::web
