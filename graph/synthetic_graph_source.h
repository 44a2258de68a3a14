// A GraphSource held in memory, for tests and benchmarks: sessions filled by hand with
// Append and AddSilence, or with a pack that charges and discharges (FillCycling). It
// keeps per-minute and per-hour roll-ups as samples arrive, as the recorder does, and
// folds them into columns with the history's own fold, so a series from memory is the
// series the history file would give, and a week is drawn from minutes, not from a
// million samples. Every call takes one lock, so the export may read on its own thread
// while the window's thread appends.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "graph/graph_source.h"
#include "history/rollup.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"

namespace vornel {

class SyntheticGraphSource : public GraphSource {
 public:
  // A new, empty session; its id (1, 2, ...).
  int64_t AddSession(const std::string& port = "SIM1",
                     const std::string& batteryId = HexByte(kOfferedBatteryIds.first));
  // One sample, later than the last; alarm bands follow the bits of its state word.
  void Append(int64_t session, const GraphSample& sample);
  // A time without replies; the caller appends no sample inside it.
  void AddSilence(int64_t session, Silence silence);
  // Closes the session: it is no longer live, open alarms end at its last sample.
  void EndSession(int64_t session);

  // A pack cycling between charge and discharge, one sample every periodMs in
  // [startMs, startMs + durationMs): over-temperature (bit 4) in the warm hours of each
  // day, over-voltage (bit 0) at the top of each charge, and a five-minute silence
  // every twelve hours from the sixth hour on.
  void FillCycling(int64_t session, int64_t startMs, int64_t durationMs, int64_t periodMs);

  std::vector<GraphSession> Sessions() override;
  std::pair<int64_t, int64_t> Span(int64_t session) override;
  GraphSeries Series(int64_t session, int64_t fromMs, int64_t toMs, int pixelWidth) override;
  std::vector<AlarmBand> Alarms(int64_t session, int64_t fromMs, int64_t toMs) override;
  std::vector<Silence> Silences(int64_t session, int64_t fromMs, int64_t toMs) override;
  void ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                     const std::function<bool(const GraphSample&)>& visit) override;

 private:
  struct Data {
    GraphSession info;
    std::vector<GraphSample> samples;
    std::map<int64_t, history::Aggregate> minutes;  // by start
    std::map<int64_t, history::Aggregate> hours;
    std::vector<AlarmBand> alarms;  // toMs is INT64_MAX while raised
    std::vector<Silence> silences;
  };

  Data* Find(int64_t session);
  void AppendLocked(Data& d, const GraphSample& sample);

  std::mutex mutex_;
  std::map<int64_t, Data> sessions_;
};

}  // namespace vornel
