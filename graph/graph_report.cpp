/*
 * Builds a session's report by asking the source for its span, then its samples, then its alarm
 * bands, leaving the sums over the samples to energy::ReportOf. Alarm times are added afterwards,
 * over the time range that report gives. GraphReportLine turns a finished report into text and
 * needs no source.
 */
#include "graph/graph_report.h"

#include <cstdio>
#include <vector>

#include "history/sample_values.h"

namespace vornel {

energy::SessionReport GraphSessionReport(GraphSource& source, int64_t session) {
  const auto [first, last] = source.Span(session);
  std::vector<history::StoredSample> samples;
  uint8_t batteryId = kOfferedBatteryIds.first;
  // {0, 0} means an unknown or empty session: no sample is read, and the first offered id stands.
  if (first != 0 || last != 0) {
    source.ForEachSample(session, first, last, [&](const GraphSample& s) {
      samples.push_back({s.timeMs, history::ValuesOf(s.status)});
      batteryId = s.batteryId;
      return true;
    });
  }
  energy::SessionReport r = energy::ReportOf(samples);
  r.session.id = session;
  r.session.batteryId = batteryId;
  r.session.samples = r.samples;
  if (!samples.empty()) {
    for (const AlarmBand& band : source.Alarms(session, r.startMs, r.endMs)) {
      if (band.bit >= 0 && band.bit < kAlarmCount) {
        // Bands of one bit add up: 1000 to 3000 and 5000 to 6000 make 3000 ms.
        r.alarmMs[static_cast<std::size_t>(band.bit)] += band.toMs - band.fromMs;
      }
    }
  }
  return r;
}

std::string GraphReportLine(const energy::SessionReport& r) {
  if (r.samples == 0) return "세션 보고: 값 없음";
  const energy::EnergyTotals& t = r.totals;
  char text[320];
  std::snprintf(text, sizeof text,
                "충전 %.4f Ah %.3f Wh   방전 %.4f Ah %.3f Wh   측정 못 한 시간 %.1f s", t.chargeAh,
                t.chargeWh, t.dischargeAh, t.dischargeWh,
                static_cast<double>(t.unmeasuredMs) / 1000);
  std::string line = text;
  if (r.check && r.check->reportedDiffPct) {
    std::snprintf(text, sizeof text, "   잔류 용량 차이 %+.1f %%", *r.check->reportedDiffPct);
    line += text;
  }
  return line;
}

}  // namespace vornel
