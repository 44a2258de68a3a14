#include "web/metrics_text.h"

#include <cmath>
#include <cstdlib>

#include "protocol/frame.h"
#include "protocol/status_values.h"

namespace vornel::web {

namespace {

// Each value's family: its name, help and how its raw number becomes the base unit
// (times `multiply`, then `decimals` more places).
struct Family {
  StatusValue value;
  const char* name;
  const char* help;
  int64_t multiply;
  int extraDecimals;
};

constexpr Family kFamilies[] = {
    {StatusValue::kVoltage, "vornel_pack_voltage_volts", "Pack voltage.", 1, 0},
    {StatusValue::kCurrent, "vornel_pack_current_amperes",
     "Pack current; negative while discharging.", 1, 0},
    {StatusValue::kSoc, "vornel_pack_state_of_charge_ratio", "State of charge, 0 to 1.", 1, 2},
    {StatusValue::kSoh, "vornel_pack_state_of_health_ratio", "State of health, 0 to 1.", 1, 2},
    {StatusValue::kTemperature, "vornel_pack_temperature_celsius", "Pack temperature.", 1, 0},
    {StatusValue::kStateWord, "vornel_pack_state_word",
     "The state word as a number; its alarm bits are vornel_pack_alarm.", 1, 0},
    {StatusValue::kChargeMinutes, "vornel_pack_time_to_full_seconds",
     "Time until the charge completes.", 60, 0},
    {StatusValue::kDischargeMinutes, "vornel_pack_time_to_empty_seconds",
     "Time until the discharge completes.", 60, 0},
    // Charge and energy in Prometheus' base units: 1 Ah = 3600 C, 1 Wh = 3600 J.
    {StatusValue::kRemainCapacity, "vornel_pack_remaining_charge_coulombs",
     "Remaining capacity (divide by 3600 for ampere-hours).", 3600, 0},
    {StatusValue::kRemainEnergy, "vornel_pack_remaining_energy_joules",
     "Remaining energy (divide by 3600 for watt-hours).", 3600, 0},
};
static_assert(std::size(kFamilies) == kStatusValueCount);

// The charge and energy counted through each pack, as counters in base units.
struct EnergyFamily {
  const char* name;
  const char* help;
  double energy::EnergyTotals::*member;
};

constexpr EnergyFamily kEnergyFamilies[] = {
    {"vornel_pack_charged_coulombs_total",
     "Charge into the pack since the monitor started (divide by 3600 for ampere-hours).",
     &energy::EnergyTotals::chargeAh},
    {"vornel_pack_discharged_coulombs_total",
     "Charge out of the pack since the monitor started (divide by 3600 for ampere-hours).",
     &energy::EnergyTotals::dischargeAh},
    {"vornel_pack_charged_joules_total",
     "Energy into the pack since the monitor started (divide by 3600 for watt-hours).",
     &energy::EnergyTotals::chargeWh},
    {"vornel_pack_discharged_joules_total",
     "Energy out of the pack since the monitor started (divide by 3600 for watt-hours).",
     &energy::EnergyTotals::dischargeWh},
};

// The reasons a frame is refused, as label values.
constexpr const char* kReasons[kVerdictCount] = {"", "length", "command", "id", "second_id",
                                                 "checksum"};

constexpr LinkState kStates[] = {LinkState::kClosed,  LinkState::kOpen,
                                 LinkState::kPolling, LinkState::kLost,
                                 LinkState::kReconnecting, LinkState::kWaiting};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void Head(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // name{labels} value; labels already escaped, without braces.
  void Line(std::string_view name, std::string_view labels, std::string_view value) {
    out_ += name;
    out_ += '{';
    out_ += labels;
    out_ += "} ";
    out_ += value;
    out_ += '\n';
  }
  void Line(std::string_view name, std::string_view labels, uint64_t value) {
    Line(name, labels, std::to_string(value));
  }

 private:
  std::string& out_;
};

}  // namespace

std::string ScaledText(int64_t raw, int decimals) {
  const bool negative = raw < 0;
  std::string digits = std::to_string(negative ? -raw : raw);
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, decimals + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - decimals, 1, '.');
    // Trailing zeros say nothing to a scraper.
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative && digits != "0") digits.insert(0, 1, '-');
  return digits;
}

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

std::string MetricsText(const Snapshot& snapshot) {
  std::string out;
  out.reserve(1024 + snapshot.packs.size() * 1400);
  Writer w(out);
  const std::string node = "node=\"" + LabelValue(snapshot.node) + "\"";
  std::vector<std::string> packLabels;
  packLabels.reserve(snapshot.packs.size());
  for (const PackView& pack : snapshot.packs) {
    packLabels.push_back(node + ",id=\"" + HexByte(pack.id) + "\"");
  }

  // Values only of packs that answered: a pack never heard has no reading to give.
  for (const Family& family : kFamilies) {
    const StatusValueInfo& info = InfoOf(family.value);
    w.Head(family.name, "gauge", family.help);
    for (std::size_t i = 0; i < snapshot.packs.size(); ++i) {
      const PackView& pack = snapshot.packs[i];
      if (!pack.seen) continue;
      const int64_t raw = int64_t{RawValue(pack.values, family.value)} * family.multiply;
      w.Line(family.name, packLabels[i], ScaledText(raw, info.decimals + family.extraDecimals));
    }
  }
  w.Head("vornel_pack_alarm", "gauge", "1 while the pack raises the alarm, else 0.");
  for (std::size_t i = 0; i < snapshot.packs.size(); ++i) {
    const PackView& pack = snapshot.packs[i];
    if (!pack.seen) continue;
    for (int bit = 0; bit < kAlarmCount; ++bit) {
      const std::string labels = packLabels[i] + ",alarm=\"" + std::string(kAlarmKeys[bit]) + "\"";
      w.Line("vornel_pack_alarm", labels, AlarmRaised(pack.values.stateWord, bit) ? "1" : "0");
    }
  }
  // In thousandths of a coulomb or joule: whole figures, finer than the count's accuracy.
  for (const EnergyFamily& family : kEnergyFamilies) {
    bool headed = false;
    for (std::size_t i = 0; i < snapshot.packs.size(); ++i) {
      const PackView& pack = snapshot.packs[i];
      if (!pack.energy) continue;
      if (!headed) w.Head(family.name, "counter", family.help);
      headed = true;
      const double base = (*pack.energy).*family.member * 3600;
      w.Line(family.name, packLabels[i], ScaledText(std::llround(base * 1000), 3));
    }
  }
  w.Head("vornel_pack_up", "gauge",
         "1 while the pack's values are live, 0 when it is silent or no port is open.");
  for (std::size_t i = 0; i < snapshot.packs.size(); ++i) {
    w.Line("vornel_pack_up", packLabels[i], snapshot.packs[i].stale ? "0" : "1");
  }
  w.Head("vornel_pack_last_reply_timestamp_seconds", "gauge",
         "When the pack's latest accepted reply came, in seconds since the epoch.");
  for (std::size_t i = 0; i < snapshot.packs.size(); ++i) {
    const PackView& pack = snapshot.packs[i];
    if (pack.seen) {
      w.Line("vornel_pack_last_reply_timestamp_seconds", packLabels[i],
             ScaledText(pack.lastReplyMs, 3));
    }
  }

  const LinkView& link = snapshot.link;
  w.Head("vornel_link_state", "gauge", "1 for the link's current state, else 0.");
  for (const LinkState state : kStates) {
    w.Line("vornel_link_state", node + ",state=\"" + LinkStateName(state) + "\"",
           state == link.state ? "1" : "0");
  }
  // Counters start from zero at every opening of the port.
  w.Head("vornel_link_requests_total", "counter", "Status requests written to the port.");
  w.Line("vornel_link_requests_total", node, link.requests);
  w.Head("vornel_link_frames_accepted_total", "counter", "Replies that passed every check.");
  w.Line("vornel_link_frames_accepted_total", node, link.accepted);
  w.Head("vornel_link_frames_rejected_total", "counter",
         "Frames refused, by the first check that failed.");
  for (std::size_t v = 1; v < kVerdictCount; ++v) {
    w.Line("vornel_link_frames_rejected_total", node + ",reason=\"" + kReasons[v] + "\"",
           link.byVerdict[v]);
  }
  w.Head("vornel_link_silences_total", "counter", "Times a pack went silent.");
  w.Line("vornel_link_silences_total", node, link.silences);
  w.Head("vornel_link_write_failures_total", "counter", "Requests the port would not take.");
  w.Line("vornel_link_write_failures_total", node, link.writeFailures);
  w.Head("vornel_link_receive_dropped_bytes_total", "counter",
         "Received bytes the full receive queue had no room for.");
  w.Line("vornel_link_receive_dropped_bytes_total", node, link.queueDroppedBytes);

  // The other outlets' counters, each only while its outlet runs.
  const OutletCounters& o = link.outlets;
  const auto counter = [&](const std::optional<uint64_t>& value, const char* name,
                           const char* help) {
    if (!value) return;
    w.Head(name, "counter", help);
    w.Line(name, node, *value);
  };
  counter(o.mqttSent, "vornel_mqtt_messages_sent_total", "MQTT messages handed to the broker.");
  counter(o.mqttDropped, "vornel_mqtt_messages_dropped_total",
          "MQTT state messages dropped because the queue was full.");
  counter(o.samplesRecorded, "vornel_history_samples_recorded_total",
          "Samples written to the history file.");
  counter(o.samplesDropped, "vornel_history_samples_dropped_total",
          "Items the history writer refused because its queue was full.");
  return out;
}

}  // namespace vornel::web
