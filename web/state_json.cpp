#include "web/state_json.h"

#include <nlohmann/json.hpp>

#include "protocol/frame.h"
#include "protocol/status_text.h"
#include "protocol/status_values.h"

namespace vornel::web {

namespace {

using nlohmann::json;

std::string Dump(const json& j) {
  // Bytes that are not UTF-8 (a port's name can hold anything) become U+FFFD.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Pack(const PackView& pack) {
  json raw = json::array();
  for (const StatusValueInfo& info : kStatusValues) raw.push_back(RawValue(pack.values, info.value));
  // Words of bits as the window shows them ("41" before "Hexa"), so that the page does not
  // format them itself.
  json hexText = json::object();
  for (const StatusValueInfo& info : kStatusValues) {
    if (info.form == ValueForm::kHex) {
      hexText[std::string(info.key)] = StatusValueText(info.value, RawValue(pack.values, info.value));
    }
  }
  json alarms = json::array();
  for (int bit = 0; bit < kAlarmCount; ++bit) alarms.push_back(AlarmRaised(pack.values.stateWord, bit));
  return {{"id", HexByte(pack.id)},     {"seen", pack.seen},
          {"stale", pack.stale},        {"lastReply", pack.lastReplyMs},
          {"raw", std::move(raw)},      {"hexText", std::move(hexText)},
          {"alarms", std::move(alarms)}};
}

json Link(const LinkView& link) {
  json rejected = json::object();
  for (std::size_t v = 1; v < kVerdictCount; ++v) {
    rejected[VerdictName(static_cast<ReplyVerdict>(v))] = link.byVerdict[v];
  }
  json j = {{"port", link.port},
            {"state", LinkStateName(link.state)},
            {"requests", link.requests},
            {"accepted", link.accepted},
            {"rejected", std::move(rejected)},
            {"silences", link.silences},
            {"writeFailures", link.writeFailures},
            {"receiveDroppedBytes", link.queueDroppedBytes}};
  // Each outlet's counters only while it runs.
  const OutletCounters& o = link.outlets;
  if (o.mqttSent) j["mqttSent"] = *o.mqttSent;
  if (o.mqttDropped) j["mqttDropped"] = *o.mqttDropped;
  if (o.samplesRecorded) j["samplesRecorded"] = *o.samplesRecorded;
  if (o.samplesDropped) j["samplesDropped"] = *o.samplesDropped;
  return j;
}

}  // namespace

std::string PackJson(const PackView& pack) {
  return Dump(Pack(pack));
}

std::string LinkJson(const LinkView& link) {
  return Dump(Link(link));
}

std::string StateJson(const Snapshot& snapshot) {
  json values = json::array();
  for (const StatusValueInfo& info : kStatusValues) {
    const std::string enUnit = !info.haUnit.empty() ? "[" + std::string(info.haUnit) + "]"
                               : info.form == ValueForm::kHex ? "hex"
                                                               : "";
    values.push_back({{"key", info.key},
                      {"caption", info.Caption()},
                      {"unit", info.unitLabel},
                      {"name", info.haName},
                      {"enUnit", enUnit},
                      {"decimals", info.decimals},
                      {"hex", info.form == ValueForm::kHex}});
  }
  json alarms = json::array();
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    alarms.push_back({{"key", kAlarmKeys[bit]}, {"caption", kAlarmLabels[bit]}});
  }
  json packs = json::array();
  for (const PackView& pack : snapshot.packs) packs.push_back(Pack(pack));
  return Dump({{"node", snapshot.node},
               {"values", std::move(values)},
               {"alarms", std::move(alarms)},
               {"link", Link(snapshot.link)},
               {"packs", std::move(packs)}});
}

std::string GraphJson(const std::vector<std::pair<uint8_t, std::vector<GraphPoint>>>& graphs) {
  json packs = json::object();
  for (const auto& [id, points] : graphs) {
    json series = json::array();
    for (const GraphPoint& p : points) series.push_back({p.ms, p.voltage, p.current});
    packs[HexByte(id)] = std::move(series);
  }
  return Dump({{"spanMs", std::chrono::duration_cast<std::chrono::milliseconds>(kGraphSpan).count()},
               {"packs", std::move(packs)}});
}

}  // namespace vornel::web
