/*
 * Turns a status record into one line of text, CSV or JSON, and a checked frame into a trace line.
 * FormatRecord picks the writer by format. The CSV and JSON writers take raw integers from Fields,
 * which also names the columns in FormatHeader, so header and rows stay in step; the text writer
 * takes display texts from StatusRows instead. The record writers all put the time and the pack's
 * ID first.
 */
#include "protocol/record_format.h"

#include <cstdio>
#include <ctime>

#include "protocol/frame.h"
#include "protocol/status_text.h"
#include "protocol/status_values.h"

namespace vornel {

namespace {

std::string Number(long value) {
  return std::to_string(value);
}

// Raw field values in the order of the csv header and the json object.
struct Field {
  std::string_view name;
  long value;
};

// Each entry lands at the ValueIndex of its value, so the column order follows that index and not
// the order of the table. Values stay unscaled integers: a voltage of 12.05 V is written as 1205.
std::array<Field, kStatusValueCount> Fields(const BatteryStatus& s) {
  std::array<Field, kStatusValueCount> fields;
  for (const StatusValueInfo& info : kStatusValues) {
    fields[ValueIndex(info.value)] = {info.key, RawValue(s, info.value)};
  }
  return fields;
}

std::string TextRecord(const StatusRecord& r) {
  std::string line = IsoTimeUtc(r.time) + "  pack " + HexByte(r.id);
  for (const StatusRow& row : StatusRows(r.status)) {
    line += "  ";
    line += row.caption;
    line += ' ';
    line += row.text;
    line += ' ';
    line += row.unit;
  }
  line += "  alarms:";
  bool any = false;
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    // Bits are tested singly, so several alarms can be listed: a state word of 0x0005 names bits 0
    // and 2, while 0x0080 prints "none" because bit 7 has no label.
    if (!AlarmRaised(r.status.stateWord, bit)) continue;
    line += any ? ", " : " ";
    line += kAlarmLabels[static_cast<std::size_t>(bit)];
    any = true;
  }
  if (!any) line += " none";
  if (r.stale) line += "  (stale)";
  line += '\n';
  return line;
}

std::string CsvRecord(const StatusRecord& r) {
  std::string line = IsoTimeUtc(r.time) + "," + HexByte(r.id);
  for (const Field& f : Fields(r.status)) {
    line += ',';
    line += Number(f.value);
  }
  line += r.stale ? ",1\n" : ",0\n";
  return line;
}

std::string JsonRecord(const StatusRecord& r) {
  std::string line = "{\"time\":\"" + IsoTimeUtc(r.time) + "\",\"id\":\"" + HexByte(r.id) + "\"";
  for (const Field& f : Fields(r.status)) {
    line += ",\"";
    line += f.name;
    line += "\":";
    line += Number(f.value);
  }
  // With no alarm raised the array is empty but the key stays, unlike energy, which is left out
  // when it has no value.
  line += ",\"alarms\":[";
  bool any = false;
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    if (!AlarmRaised(r.status.stateWord, bit)) continue;
    if (any) line += ',';
    line += '"';
    line += kAlarmKeys[static_cast<std::size_t>(bit)];
    line += '"';
    any = true;
  }
  line += r.stale ? "],\"stale\":true" : "],\"stale\":false";
  if (r.energy) {
    const auto add = [&line](const char* key, const char* format, double value) {
      char text[48];
      std::snprintf(text, sizeof text, format, value);
      line += '"';
      line += key;
      line += "\":";
      line += text;
    };
    line += ",\"energy\":{";
    add(energy::kChargeAhKey, "%.4f", r.energy->chargeAh);
    line += ',';
    add(energy::kDischargeAhKey, "%.4f", r.energy->dischargeAh);
    line += ',';
    add(energy::kChargeWhKey, "%.3f", r.energy->chargeWh);
    line += ',';
    add(energy::kDischargeWhKey, "%.3f", r.energy->dischargeWh);
    line += '}';
  }
  line += "}\n";
  return line;
}

}  // namespace

std::string IsoTimeUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The calendar from the clock itself: the C library's gmtime fails before 1970 on some
  // systems (Windows).
  const auto ms = floor<milliseconds>(time);
  // Flooring rounds towards the past, so the time within the day is never negative: 1 ms before
  // 1970 gives 1969-12-31 and 23:59:59.999.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string FormatHeader(OutputFormat format) {
  if (format != OutputFormat::kCsv) return {};
  std::string line = "time,id";
  // A default status serves only to obtain the names; its zeros are not printed.
  for (const Field& f : Fields(BatteryStatus{})) {
    line += ',';
    line += f.name;
  }
  return line + ",stale\n";
}

std::string FormatRecord(OutputFormat format, const StatusRecord& record) {
  switch (format) {
    case OutputFormat::kCsv:
      return CsvRecord(record);
    case OutputFormat::kJsonl:
      return JsonRecord(record);
    // Text leaves the switch and shares the final return, which also catches a value outside the
    // enum.
    case OutputFormat::kText:
      break;
  }
  return TextRecord(record);
}

std::string FormatFrameTrace(const ReplyCheck& check) {
  const auto& d = check.data;
  std::string line = "frame ";
  if (check.verdict == ReplyVerdict::kAccepted) {
    line += VerdictName(check.verdict);
  } else {
    // The field that failed, then what it held.
    line += std::string("rejected, ") + VerdictName(check.verdict) + " ";
    // An index into data is the frame offset less 2, as the start marker is not copied: LEN, at
    // frame offset 3, is d[1].
    switch (check.verdict) {
      case ReplyVerdict::kBadLength:
        line += HexByte(d[1]);
        break;
      case ReplyVerdict::kBadCommand:
        line += HexByte(d[2]);
        break;
      case ReplyVerdict::kBadId:
        line += HexByte(d[0]);
        break;
      case ReplyVerdict::kBadSecondId:
        line += HexByte(d[3]);
        break;
      case ReplyVerdict::kBadChecksum:
      // Accepted frames took the branch above, so this label only completes the switch. Index 24
      // is the received checksum, and computedSum is set because a checksum verdict comes after
      // LEN has passed.
      case ReplyVerdict::kAccepted:
        line += "computed " + HexByte(check.computedSum) + " received " +
                HexByte(d[kStatusReplyLen + 1]);
        break;
    }
  }
  line += ':';
  if (check.copied > 0) line += ' ' + HexBytes(std::span(d.data(), check.copied));
  line += '\n';
  return line;
}

}  // namespace vornel
