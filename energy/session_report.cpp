/*
 * Reduces a session's samples to a SessionReport and renders that as aligned text or as one JSON
 * object. Both ReportOf overloads hand Fill a visitor over their samples, and Fill derives the
 * ranges, the gap limit, the totals and the capacity check from it. The visitor must be
 * repeatable, since Fill may walk the samples twice. The history overload then adds what samples
 * alone cannot tell: silence at the session's edges and the time each alarm was raised. The
 * renderers only read the finished report, and values that could not be worked out stay empty
 * optionals until they print as a dash or null.
 */
#include "energy/session_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>

#include "history/sample_values.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"
#include "protocol/record_format.h"
#include "protocol/status_values.h"

namespace vornel::energy {

namespace {

using history::StoredSample;
using history::Value;

double Scaled(const StoredSample& s, Value v) {
  return s.values[ValueIndex(v)] * InfoOf(v).Scale();
}

// Min, mean and max of one value, gathered a sample at a time.
class RangeSum {
 public:
  explicit RangeSum(Value v) : value_(v) {}
  void Add(const StoredSample& s) {
    const double x = Scaled(s, value_);
    // The first sample sets both bounds; compared with the initial 0, a voltage that stays above
    // zero would report a minimum of 0.
    min_ = n_ == 0 ? x : std::min(min_, x);
    max_ = n_ == 0 ? x : std::max(max_, x);
    sum_ += x;
    ++n_;
  }
  std::optional<Range> range() const {
    // No samples means no range at all, which also keeps the mean from dividing by zero.
    if (n_ == 0) return std::nullopt;
    return Range{min_, sum_ / static_cast<double>(n_), max_};
  }

 private:
  Value value_;
  double min_ = 0, max_ = 0, sum_ = 0;
  int64_t n_ = 0;
};

PackReading PackReadingOf(const StoredSample& s) {
  return {Scaled(s, Value::kSoc), Scaled(s, Value::kRemainCapacity),
          Scaled(s, Value::kRemainEnergy)};
}

// The pack's usual time between replies: the median gap, so that silences and the odd
// late reply do not move it. Several packs on one line each answer once a round. Kept as a
// count per gap, so that a long session takes no more memory than a short one.
class ReplyPeriodOf {
 public:
  void Add(int64_t timeMs) {
    // A repeated or earlier time adds no gap but still becomes the base for the next one: times
    // 1000, 900, 1100 record a single gap of 200.
    if (last_ && timeMs > *last_) {
      ++gaps_[timeMs - *last_];
      ++count_;
    }
    last_ = timeMs;
  }
  int64_t median() const {
    // Without two rising times there is no gap to judge by, so the default poll period stands in.
    if (count_ == 0) return kPollPeriod.count();
    int64_t seen = 0;
    for (const auto& [gap, n] : gaps_) {
      seen += n;
      // The map runs from the shortest gap up, so this stops at the middle one. Gaps of 500, 500
      // and 2000 have count_ / 2 = 1, and the two of 500 already pass it. With an even count the
      // upper of the two middle gaps is taken: 500 and 2000 give 2000.
      if (seen > count_ / 2) return gap;
    }
    // Not reached while count_ is above 0, because seen ends equal to count_ and that exceeds its
    // half.
    return gaps_.rbegin()->first;
  }

 private:
  std::optional<int64_t> last_;
  std::map<int64_t, int64_t> gaps_;
  int64_t count_ = 0;
};

// Sets the counted net charge against two claims of the pack, its remaining capacity and its SOC.
// Say 8 Ah were counted while the pack went from 50 to 60 Ah and from 50 to 60 %. It reports 10
// Ah, which is +25 %. The SOC change implies 8 / 0.10 = 80 Ah, its own figures at the start give
// 50 / 0.50 = 100 Ah, and 100 against 80 is again +25 %.
CapacityCheck CheckOf(const EnergyTotals& totals, const PackReading& a, const PackReading& b) {
  CapacityCheck c;
  c.countedAh = totals.NetAh();
  c.reportedAh = b.remainAh - a.remainAh;
  if (c.countedAh != 0) {
    // Dividing by the signed count keeps the meaning of the sign on discharge: -10 Ah reported for
    // -8 Ah counted is still +25 %.
    c.reportedDiffPct = (c.reportedAh - c.countedAh) / c.countedAh * 100;
  }
  const double socChange = b.socPct - a.socPct;
  // An unchanged SOC implies no capacity, and a starting SOC of 0 gives no capacity of the pack's
  // own; either one missing leaves impliedDiffPct empty.
  if (socChange != 0) c.impliedCapacityAh = c.countedAh / (socChange / 100);
  if (a.socPct > 0) c.packCapacityAh = a.remainAh / (a.socPct / 100);
  // The implied capacity is 0 when nothing was counted net, and cannot then serve as a divisor.
  if (c.impliedCapacityAh && c.packCapacityAh && *c.impliedCapacityAh != 0) {
    // The pack's SOC moved by countedAh over its own capacity: more than that means it
    // counts the capacity smaller.
    c.impliedDiffPct = (*c.packCapacityAh - *c.impliedCapacityAh) / *c.impliedCapacityAh * 100;
  }
  return c;
}

// Fills the report from the session's samples, which `each` visits in time order: once
// for the ranges, the readings and the reply period, and once more to count with the gap
// limit that period gives, unless `counted` already holds what was counted live.
void Fill(SessionReport& r,
          const std::function<void(const std::function<void(const StoredSample&)>&)>& each,
          const std::optional<EnergyTotals>& counted) {
  RangeSum voltage(Value::kVoltage), current(Value::kCurrent), temperature(Value::kTemperature);
  ReplyPeriodOf period;
  each([&](const StoredSample& s) {
    // The first sample becomes both first and last, so the two are set together or not at all, and
    // a single sample still yields a check, with no change in it.
    if (r.samples++ == 0) {
      r.first = PackReadingOf(s);
      r.firstMs = s.timeMs;
    }
    r.last = PackReadingOf(s);
    r.lastMs = s.timeMs;
    voltage.Add(s);
    current.Add(s);
    temperature.Add(s);
    period.Add(s.timeMs);
  });
  r.voltage = voltage.range();
  r.current = current.range();
  r.temperature = temperature.range();
  // Worked out even when the totals were counted live, because ReportOf applies it to the
  // session's edges and ReportText prints it.
  r.maxGapMs = StoredMaxGapFor(period.median());
  if (counted) {
    r.totals = *counted;
  } else {
    EnergyCounter counter(r.maxGapMs);
    each([&](const StoredSample& s) {
      counter.Add(ReadingOf(s.timeMs, history::StatusOf(s.values)));
    });
    r.totals = counter.totals();
  }
  if (r.first && r.last) r.check = CheckOf(r.totals, *r.first, *r.last);
}

std::string Fixed(double x, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, x);
  // "-0.000" reads as a fault where there is none.
  std::string s = text;
  // -0.0004 at three decimals comes out as "-0.000" and loses its sign; "-0.010" holds another
  // digit and keeps it.
  if (s.starts_with('-') && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string Iso(int64_t ms) {
  return IsoTimeUtc(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(ms));
}

// Hours run on past 24, and the tenths are cut, not rounded: 3725678 ms gives 1:02:05.6.
std::string Duration(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                static_cast<long long>(ms % 1000 / 100));
  return text;
}

// Pads on the right for names, while Right pads on the left for figures. Text already at or over
// the width comes back whole, never cut.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Right(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The plus is added by hand, since Fixed writes only a minus, so that the direction of a
// difference shows either way.
std::string Percent(const std::optional<double>& pct) {
  return pct ? (*pct > 0 ? "+" : "") + Fixed(*pct, 1) + " %" : "-";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be
      // negative there and be escaped as control characters instead of passing through unchanged.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "key":
std::string JsonKey(const char* key) {
  return JsonString(key) + ":";
}

// A missing figure becomes null, so the key stays in the object.
std::string JsonNumber(const std::optional<double>& x, int decimals) {
  return x ? Fixed(*x, decimals) : "null";
}

std::string JsonRange(const std::optional<Range>& r, int decimals) {
  if (!r) return "null";
  return "{\"min\":" + Fixed(r->min, decimals) + ",\"mean\":" + Fixed(r->mean, decimals + 2) +
         ",\"max\":" + Fixed(r->max, decimals) + "}";
}

std::string JsonReading(const std::optional<PackReading>& p) {
  if (!p) return "null";
  return "{\"soc\":" + Fixed(p->socPct, 0) + ",\"remainCapacity\":" + Fixed(p->remainAh, 2) +
         ",\"remainEnergy\":" + Fixed(p->remainWh, 1) + "}";
}

}  // namespace

// The longer of the median and the poll period is multiplied by kBridgedPeriods, so a median of
// 5000 ms gives 20000 ms unless the poll period is longer still.
int64_t StoredMaxGapFor(int64_t medianReplyPeriodMs) {
  return MaxGapFor(std::max<int64_t>(medianReplyPeriodMs, kPollPeriod.count()));
}

// With the edges taken from the samples there is no silence before or after them to add. The
// session summary and alarm times keep their defaults, and an empty vector gives a duration of 0.
SessionReport ReportOf(const std::vector<StoredSample>& samples) {
  SessionReport r;
  Fill(
      r,
      [&](const std::function<void(const StoredSample&)>& visit) {
        for (const StoredSample& s : samples) visit(s);
      },
      std::nullopt);
  r.startMs = r.firstMs;
  r.endMs = r.lastMs;
  return r;
}

SessionReport ReportOf(history::HistoryReader& reader, const history::SessionSummary& session) {
  SessionReport r;
  r.session = session;
  r.startMs = session.startMs;
  // A session without a recorded end stops at its lastMs. The clamp to startMs keeps the duration
  // from going negative.
  r.endMs = std::max(session.endMs.value_or(session.lastMs), session.startMs);
  // What the live counter counted, when the file kept it: a later run goes on from the very
  // figures this run published, whatever its clock and gaps were.
  Fill(
      r,
      [&](const std::function<void(const StoredSample&)>& visit) {
        // The widest possible limits, so that no sample is left out because of its time.
        reader.ForEachSample(session.id, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(), visit);
      },
      reader.Energy(session.id));
  // The time before the first reply and after the last counts as a gap like any other.
  if (r.samples == 0) {
    // With no sample there are no edges to compare, so the whole duration is unmeasured.
    r.totals.unmeasuredMs += r.durationMs();
  } else {
    for (const int64_t edge : {r.firstMs - r.startMs, r.endMs - r.lastMs}) {
      // With a limit of 20000 ms, a first reply 30000 ms after the start adds 30000 to the
      // unmeasured time. An edge within the limit is added to neither total, so measured and
      // unmeasured time need not sum to the duration.
      if (edge > r.maxGapMs) r.totals.unmeasuredMs += edge;
    }
  }
  for (const history::Interval& band : reader.AlarmBands(session.id, r.startMs, r.endMs)) {
    // The bit comes from the stored history and indexes alarmMs, so one outside the array is
    // skipped. Bands of the same alarm add up, and different alarms may overlap, so their sum can
    // exceed the duration.
    if (band.bit >= 0 && band.bit < kAlarmCount) {
      r.alarmMs[static_cast<std::size_t>(band.bit)] += band.endMs - band.beginMs;
    }
  }
  return r;
}

// Goes through the full ReportOf for each session, so live totals are used where the file kept
// them and silence at the edges is included. Time between sessions belongs to none of them and is
// not counted.
EnergyTotals PackTotals(history::HistoryReader& reader, uint8_t batteryId) {
  EnergyTotals totals;
  for (const history::SessionSummary& s : reader.Sessions()) {
    if (s.batteryId == batteryId) totals += ReportOf(reader, s).totals;
  }
  return totals;
}

// nominalAh must be above 0. With 30 Ah charged, 50 Ah discharged and 40 Ah nominal, the result is
// 80 / 2 / 40 = 1 cycle.
double FullCycles(const EnergyTotals& totals, double nominalAh) {
  return (totals.chargeAh + totals.dischargeAh) / 2 / nominalAh;
}

std::string ReportText(const SessionReport& r, std::optional<double> nominalAh) {
  const EnergyTotals& t = r.totals;
  std::string out;
  // An empty value prints the name alone, without padding, so notes such as "none" carry no
  // trailing spaces.
  const auto line = [&out](const std::string& name, const std::string& value) {
    out += (value.empty() ? name : Pad(name, 22) + value) + "\n";
  };
  line("session", std::to_string(r.session.id) + "  " + r.session.port + "  pack " +
                      HexByte(r.session.batteryId) + "  " + r.session.program);
  line("start", Iso(r.startMs));
  // The mark tells a recorded end from one taken from lastMs.
  line("end", Iso(r.endMs) + (r.session.endMs ? "" : "  (not ended)"));
  line("duration", Duration(r.durationMs()));
  line("unmeasured", Duration(t.unmeasuredMs) + "  (gaps over " +
                         Fixed(static_cast<double>(r.maxGapMs) / 1000, 1) + " s)");
  line("samples", std::to_string(r.samples));
  line("charged", Fixed(t.chargeAh, 4) + " Ah  " + Fixed(t.chargeWh, 3) + " Wh");
  line("discharged", Fixed(t.dischargeAh, 4) + " Ah  " + Fixed(t.dischargeWh, 3) + " Wh");

  out += "\n" + Pad("", 22) + Right("min", 10) + Right("mean", 10) + Right("max", 10) + "\n";
  // The widths of 10 here and in pair match the heading rows above them and must change together
  // with those. The mean gets one decimal more than the bounds.
  const auto range = [&](const char* name, const std::optional<Range>& x, int decimals) {
    if (!x) return line(name, "-");
    line(name, Right(Fixed(x->min, decimals), 10) + Right(Fixed(x->mean, decimals + 1), 10) +
                   Right(Fixed(x->max, decimals), 10));
  };
  range("voltage V", r.voltage, 2);
  range("current A", r.current, 2);
  range("temperature \u00b0C", r.temperature, 1);

  out += "\n" + Pad("", 22) + Right("start", 10) + Right("end", 10) + "\n";
  // The member pointer picks the field, so one lambda prints the same reading from both ends.
  // Testing first is enough, since Fill sets last along with it.
  const auto pair = [&](const char* name, double PackReading::*field, int decimals) {
    if (!r.first) return line(name, "-");
    line(name, Right(Fixed((*r.first).*field, decimals), 10) +
                   Right(Fixed((*r.last).*field, decimals), 10));
  };
  pair("SOC %", &PackReading::socPct, 0);
  pair("remaining Ah", &PackReading::remainAh, 2);
  pair("remaining Wh", &PackReading::remainWh, 1);

  out += "\nalarms raised\n";
  bool any = false;
  for (std::size_t bit = 0; bit < r.alarmMs.size(); ++bit) {
    // Zero means the alarm was never raised for a measurable time; if that holds for all of them,
    // "none" is printed instead.
    if (r.alarmMs[bit] == 0) continue;
    any = true;
    line("  " + std::string(kAlarmKeys[bit]), Duration(r.alarmMs[bit]));
  }
  if (!any) line("  none", "");

  out += "\ncapacity check\n";
  if (!r.check) {
    line("  no samples", "");
  } else {
    const CapacityCheck& c = *r.check;
    line("  counted", Fixed(c.countedAh, 4) + " Ah");
    line("  remaining capacity", Fixed(c.reportedAh, 4) + " Ah  " + Percent(c.reportedDiffPct));
    line("  capacity by SOC",
         (c.impliedCapacityAh ? Fixed(*c.impliedCapacityAh, 2) + " Ah" : std::string("-")) +
             "  pack's own " +
             (c.packCapacityAh ? Fixed(*c.packCapacityAh, 2) + " Ah" : std::string("-")) + "  " +
             Percent(c.impliedDiffPct));
  }
  // The text leaves this line out without a nominal capacity, where the JSON writes null.
  if (nominalAh) {
    line("full cycles",
         Fixed(FullCycles(t, *nominalAh), 3) + "  (nominal " + Fixed(*nominalAh, 2) + " Ah)");
  }
  return out;
}

// Gives one object on one line, ended by a newline. Its top-level keys are the same for every
// session, with null where a range, reading, check or cycle count is missing; only alarmsS varies,
// listing just the alarms that were raised.
std::string ReportJson(const SessionReport& r, std::optional<double> nominalAh) {
  const EnergyTotals& t = r.totals;
  std::string alarms = "{";
  for (std::size_t bit = 0; bit < r.alarmMs.size(); ++bit) {
    if (r.alarmMs[bit] == 0) continue;
    // The string starts as "{", so a length above 1 means an entry is already there and needs a
    // comma after it.
    if (alarms.size() > 1) alarms += ",";
    alarms += JsonString(std::string(kAlarmKeys[bit])) + ":" +
              Fixed(static_cast<double>(r.alarmMs[bit]) / 1000, 3);
  }
  alarms += "}";
  std::string check = "null";
  if (r.check) {
    const CapacityCheck& c = *r.check;
    check = "{\"countedAh\":" + Fixed(c.countedAh, 6) +
            ",\"reportedAh\":" + Fixed(c.reportedAh, 2) +
            ",\"reportedDiffPct\":" + JsonNumber(c.reportedDiffPct, 2) +
            ",\"impliedCapacityAh\":" + JsonNumber(c.impliedCapacityAh, 3) +
            ",\"packCapacityAh\":" + JsonNumber(c.packCapacityAh, 3) +
            ",\"impliedDiffPct\":" + JsonNumber(c.impliedDiffPct, 2) + "}";
  }
  // Times go out in seconds with three decimals, which keeps the full millisecond: 1500 becomes
  // 1.500.
  const auto seconds = [](int64_t ms) { return Fixed(static_cast<double>(ms) / 1000, 3); };
  return "{\"session\":" + std::to_string(r.session.id) +
         ",\"port\":" + JsonString(r.session.port) +
         ",\"batteryId\":" + JsonString(HexByte(r.session.batteryId)) +
         ",\"start\":" + JsonString(Iso(r.startMs)) + ",\"end\":" + JsonString(Iso(r.endMs)) +
         ",\"ended\":" + (r.session.endMs ? "true" : "false") +
         ",\"durationS\":" + seconds(r.durationMs()) + ",\"measuredS\":" + seconds(t.measuredMs) +
         ",\"unmeasuredS\":" + seconds(t.unmeasuredMs) +
         ",\"samples\":" + std::to_string(r.samples) + "," + JsonKey(kChargeAhKey) + Fixed(t.chargeAh, 6) +
         "," + JsonKey(kDischargeAhKey) + Fixed(t.dischargeAh, 6) + "," + JsonKey(kChargeWhKey) +
         Fixed(t.chargeWh, 4) + "," + JsonKey(kDischargeWhKey) + Fixed(t.dischargeWh, 4) + ",\"voltage\":" + JsonRange(r.voltage, 2) +
         ",\"current\":" + JsonRange(r.current, 2) +
         ",\"temperature\":" + JsonRange(r.temperature, 1) +
         ",\"startValues\":" + JsonReading(r.first) + ",\"endValues\":" + JsonReading(r.last) +
         ",\"alarmsS\":" + alarms + ",\"capacityCheck\":" + check + ",\"fullCycles\":" +
         (nominalAh ? Fixed(FullCycles(t, *nominalAh), 4) : std::string("null")) + "}\n";
}

}  // namespace vornel::energy
