// Queries on a history file, for vornel-history, the graph page and the benchmark.
//
// Threads: one HistoryReader is used by one thread at a time; every call reads the disk
// (a worker's job in the window). It sees what recorders have committed, also while they
// go on recording. Calls throw SqliteError on a failing file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/events.h"
#include "protocol/energy_totals.h"
#include "history/sample_values.h"
#include "history/series_fold.h"
#include "history/sqlite_db.h"

namespace vornel::history {

struct SessionSummary {
  int64_t id = 0;
  int64_t startMs = 0;
  std::optional<int64_t> endMs;  // none while recording, or when the recorder died
  std::optional<SessionEnd> endKind;
  int64_t lastMs = 0;  // the last thing recorded (start, sample or event)
  std::string port;
  std::string baud;
  uint8_t batteryId = 0;
  std::string program;
  int64_t samples = 0;
  int64_t alarmsRaised = 0;
};

struct StoredSample {
  int64_t timeMs = 0;
  Values values{};
};

// [beginMs, endMs): an alarm bit raised, or the pack silent (or its samples lost).
struct Interval {
  int64_t beginMs = 0;
  int64_t endMs = 0;
  int bit = -1;  // the alarm bit; -1 for a silence
};

class HistoryReader {
 public:
  // kRead opens the file read-only and never writes it (OpenForReading); kMaintain opens
  // it for Prune, bringing an older schema forward (OpenHistory).
  enum class Access { kRead, kMaintain };
  // Opens an existing file; throws HistoryFileError. An empty file reads as a history
  // without sessions.
  explicit HistoryReader(const std::string& path, Access access = Access::kRead);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  std::vector<SessionSummary> Sessions();
  std::optional<SessionSummary> Session(int64_t id);
  // The session started last, if any; with a battery ID, the last of that pack.
  std::optional<SessionSummary> LastSession(std::optional<uint8_t> batteryId = std::nullopt);

  // Samples with fromMs <= t <= toMs, in time order, without collecting them.
  void ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                     const std::function<void(const StoredSample&)>& visit);
  std::vector<StoredSample> Samples(int64_t session, int64_t fromMs, int64_t toMs);

  // At most `pixels` points over [fromMs, toMs), as PlanSeries reads and SeriesFold folds.
  Series SeriesFor(int64_t session, int64_t fromMs, int64_t toMs, int pixels);

  // Alarm bands and silences overlapping [fromMs, toMs), clipped to it; one still open
  // ends at the session's end, or its last record when it never ended.
  std::vector<Interval> AlarmBands(int64_t session, int64_t fromMs, int64_t toMs);
  // Silences include the gaps where samples could not be written.
  std::vector<Interval> Silences(int64_t session, int64_t fromMs, int64_t toMs);

  // Events in time order, the per-minute rejection counts among them.
  std::vector<StoredEvent> Events(int64_t session);

  // What the live energy counter added in the session; none for a session recorded
  // before files kept it (or with no reply).
  std::optional<energy::EnergyTotals> Energy(int64_t session);

  // Deletes the sessions whose last record is older than `cutoffMs`; their count. Needs
  // Access::kMaintain. A recorder still writing to a deleted session notices and goes on
  // in a new one.
  int Prune(int64_t cutoffMs);

  // PRAGMA integrity_check: "ok" or the problems found, one a line.
  std::string IntegrityCheck();

  Connection& connection() { return *db_; }

 private:
  std::vector<SessionSummary> Summaries(const std::string& where, int64_t id);
  std::vector<Interval> Pairs(int64_t session, int64_t fromMs, int64_t toMs, EventKind open,
                              EventKind close, bool perBit);

  std::unique_ptr<Connection> db_;
  bool empty_ = false;  // no tables yet: nothing recorded
  bool hasEnergy_ = false;  // a file of a schema that keeps session_energy
};

}  // namespace vornel::history
