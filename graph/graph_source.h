// What the graph page reads: sessions, their values over time (raw or rolled up), raised
// alarms and silences. Times are milliseconds since the epoch, UTC; values are the raw
// integers of BatteryStatus (scales in graph_values.h). No storage is named here: the
// recorder's reader stands behind it in the program, an in-memory source in tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/battery_status.h"
#include "protocol/poll_settings.h"
#include "protocol/status_values.h"

namespace vornel {

inline constexpr int kGraphValueCount = kStatusValueCount;

struct GraphSession {
  int64_t id = 0;
  int64_t startMs = 0;
  int64_t endMs = 0;  // the last sample's time while the session is still recording
  bool live = false;  // being recorded now, by this window or another program
  std::string port;
  std::string batteryId;  // "60" .. "7F"
};

// The smallest, largest and mean raw value of the samples a point stands for.
struct ValueStat {
  double min = 0;
  double max = 0;
  double mean = 0;
};

// The samples of one pixel column, or one sample.
struct GraphPoint {
  int64_t timeMs = 0;  // the first sample's time, or the first roll-up's start
  int64_t endMs = 0;   // the last sample's time, or the last millisecond of its last roll-up
  uint32_t count = 1;  // samples behind the point
  // In the order of graph_values.h: voltage, current, soc, soh, temperature, stateWord,
  // chargeMinutes, dischargeMinutes, remainCapacity, remainEnergy.
  std::array<ValueStat, kGraphValueCount> values{};
};

struct GraphSeries {
  std::vector<GraphPoint> points;  // in time order
};

// An alarm bit (0..6) raised from fromMs to toMs; toMs is the span's end while still raised.
struct AlarmBand {
  int bit = 0;
  int64_t fromMs = 0;
  int64_t toMs = 0;
};

// A time without replies: no readings exist in (fromMs, toMs).
struct Silence {
  int64_t fromMs = 0;
  int64_t toMs = 0;
};

struct GraphSample {
  int64_t timeMs = 0;
  BatteryStatus status;
  uint8_t batteryId = kOfferedBatteryIds.first;  // the pack the session polled
};

// Never called on the window's thread: the graph page calls it from its reading thread,
// and ForEachSample from the export's thread, possibly at the same time as the other
// calls. Each call answers from what has been committed so far; a later call may see more
// of a live session. A call may throw std::exception when the storage fails: the page
// shows what() and draws nothing, the export reports it and leaves no file.
class GraphSource {
 public:
  virtual ~GraphSource() = default;

  // Newest first.
  virtual std::vector<GraphSession> Sessions() = 0;

  // The session's first and last sample times; {0, 0} for an unknown or empty session.
  virtual std::pair<int64_t, int64_t> Span(int64_t session) = 0;

  // The values in [fromMs, toMs] folded into columns of about (toMs - fromMs) / pixelWidth
  // counted from fromMs, about pixelWidth points at most, as history/series_fold.h
  // folds them: from raw samples for short spans, else from roll-ups taken whole, so the
  // first and last may reach past the span by part of a roll-up period. A roll-up may
  // start inside a silence; its readings then come from the silence's end on.
  virtual GraphSeries Series(int64_t session, int64_t fromMs, int64_t toMs, int pixelWidth) = 0;

  // Alarms raised at some time in [fromMs, toMs], clipped to it.
  virtual std::vector<AlarmBand> Alarms(int64_t session, int64_t fromMs, int64_t toMs) = 0;

  // Silences overlapping [fromMs, toMs], not clipped.
  virtual std::vector<Silence> Silences(int64_t session, int64_t fromMs, int64_t toMs) = 0;

  // Every raw sample in [fromMs, toMs] in time order, until visit returns false.
  virtual void ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                             const std::function<bool(const GraphSample&)>& visit) = 0;
};

}  // namespace vornel
