/*
 * Reads a recorded history back from SQLite and deletes old sessions from it. The constructor
 * settles how the file is opened and which tables can be queried, and the other methods rest on
 * that. Samples are decoded block by block through ForEachSample, which also feeds Samples and the
 * raw level of SeriesFor; coarser levels are folded from stored roll-up rows. Pairs rebuilds
 * intervals from opening and closing events for AlarmBands and Silences. Sample ranges include
 * both ends, while series and intervals stop at toMs.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "history/history_file.h"
#include "history/rollup.h"
#include "history/sample_block.h"
#include "history/schema.h"
#include "protocol/poll_settings.h"

namespace vornel::history {

// An empty file has no tables, so a query on one would fail; empty_ is found once here and lets
// the methods that read them return early. The order counts: hasEnergy_ is worked out from empty_.
HistoryReader::HistoryReader(const std::string& path, Access access) {
  if (access == Access::kMaintain) {
    db_ = OpenHistory(path);
    empty_ = db_->QueryInt("SELECT count(*) FROM sqlite_master") == 0;
  } else {
    int version = 0;
    db_ = OpenForReading(path, &version);
    empty_ = version == 0;
  }
  // A reader leaves an older file as it is: its sessions are counted from their samples.
  hasEnergy_ = !empty_ && db_->QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                        " AND name = 'session_energy'") == 1;
}

HistoryReader::~HistoryReader() = default;

// The sample count is summed from the hourly roll-ups, so no block is decoded. The last moment is
// the greatest of start, end, last sample and last event: a start at 1000, no end, a sample at
// 5000 and an event at 7000 give 7000. Parts that can be missing become 0, because SQLite's max of
// several values is NULL as soon as one of them is.
std::vector<SessionSummary> HistoryReader::Summaries(const std::string& where, int64_t id) {
  if (empty_) return {};
  Statement st(*db_,
               "SELECT s.id, s.start_ms, s.end_ms, s.end_kind, s.port, s.baud, s.battery_id,"
               " s.program,"
               " (SELECT coalesce(sum(n), 0) FROM rollup_hour h WHERE h.session = s.id),"
               " (SELECT count(*) FROM event e WHERE e.session = s.id AND e.kind = " +
                   std::to_string(static_cast<int>(EventKind::kAlarmRaised)) +
                   "),"
                   " max(s.start_ms, coalesce(s.end_ms, 0),"
                   " coalesce((SELECT last_t FROM sample_block x WHERE x.session = s.id"
                   " ORDER BY t DESC LIMIT 1), 0),"
                   " coalesce((SELECT max(t) FROM event e WHERE e.session = s.id), 0))"
                   " FROM session s " +
                   where);
  // `where` becomes part of the SQL and may hold one placeholder, which takes `id`; without one
  // there is no parameter to bind.
  if (where.find('?') != std::string::npos) st.Bind(1, id);
  std::vector<SessionSummary> out;
  while (st.Step()) {
    SessionSummary s;
    s.id = st.Int(0);
    s.startMs = st.Int(1);
    if (!st.IsNull(2)) s.endMs = st.Int(2);
    if (!st.IsNull(3)) s.endKind = st.Int(3) == 1 ? SessionEnd::kLost : SessionEnd::kClosed;
    s.port = st.Text(4);
    s.baud = st.Text(5);
    s.batteryId = static_cast<uint8_t>(st.Int(6));
    s.program = st.Text(7);
    s.samples = st.Int(8);
    s.alarmsRaised = st.Int(9);
    s.lastMs = st.Int(10);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SessionSummary> HistoryReader::Sessions() {
  return Summaries("ORDER BY s.id", 0);
}

std::optional<SessionSummary> HistoryReader::Session(int64_t id) {
  auto found = Summaries("WHERE s.id = ?", id);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The last session is the one with the highest id, not the latest record. When none matches,
// max(id) is NULL, which equals no id, and the result is nullopt.
std::optional<SessionSummary> HistoryReader::LastSession(std::optional<uint8_t> batteryId) {
  auto found =
      batteryId ? Summaries("WHERE s.id = (SELECT max(id) FROM session WHERE battery_id = ?)",
                            *batteryId)
                : Summaries("WHERE s.id = (SELECT max(id) FROM session)", 0);
  if (found.empty()) return std::nullopt;
  return found.front();
}

void HistoryReader::ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                                  const std::function<void(const StoredSample&)>& visit) {
  if (empty_) return;
  // Every sample of a block lies in its window, so a block with samples in the span
  // starts no earlier than the window of fromMs.
  Statement st(*db_,
               "SELECT t, data FROM sample_block WHERE session = ? AND t >= ? AND t <= ?"
               " ORDER BY t, id");
  // Rounding down within a block of the smallest int64_t would overflow, so such a time is used as
  // it is. If kBlockMs were 60000, a fromMs of 125000 would seek from 120000, and the test in the
  // callback would drop the samples before 125000.
  const int64_t lowest = std::numeric_limits<int64_t>::min() + kBlockMs;
  st.Bind(1, session)
      .Bind(2, fromMs < lowest ? fromMs : BucketStart(fromMs, kBlockMs))
      .Bind(3, toMs);
  // One sample is reused for the whole walk, so `visit` must copy what it keeps.
  StoredSample s;
  while (st.Step()) {
    const bool whole = SampleBlock::Decode(st.Int(0), st.Blob(1), [&](int64_t t, const Values& v) {
      if (t < fromMs || t > toMs) return;
      s.timeMs = t;
      s.values = v;
      visit(s);
    });
    if (!whole) {
      throw SqliteError(SQLITE_CORRUPT, 0, db_->path(), "a block of samples is cut short");
    }
  }
}

std::vector<StoredSample> HistoryReader::Samples(int64_t session, int64_t fromMs, int64_t toMs) {
  std::vector<StoredSample> out;
  ForEachSample(session, fromMs, toMs, [&](const StoredSample& s) { out.push_back(s); });
  return out;
}

Series HistoryReader::SeriesFor(int64_t session, int64_t fromMs, int64_t toMs, int pixels) {
  Series series;
  // Far beyond any recorded time, and no overflow in the arithmetic below.
  constexpr int64_t kFar = int64_t{1} << 60;
  fromMs = std::clamp(fromMs, -kFar, kFar);
  toMs = std::clamp(toMs, -kFar, kFar);
  if (toMs <= fromMs || pixels <= 0 || empty_) return series;
  const SeriesPlan plan = PlanSeries(toMs - fromMs, pixels);
  series.source = plan.source;
  series.bucketMs = plan.bucketMs;
  SeriesFold fold(fromMs, plan.bucketMs);
  if (plan.source == Resolution::kRaw) {
    // The series leaves toMs out while ForEachSample includes its end, hence the 1.
    ForEachSample(session, fromMs, toMs - 1,
                  [&](const StoredSample& s) { fold.AddSample(s.timeMs, s.values); });
  } else {
    Statement st(*db_, std::string("SELECT t, n, ") + RollupValueColumns() + " FROM " +
                           (plan.source == Resolution::kMinute ? "rollup_minute" : "rollup_hour") +
                           " WHERE session = ? AND t >= ? AND t < ? ORDER BY t");
    // Starting at the row that contains fromMs keeps its part inside the span: with rows of 60000,
    // a fromMs of 90000 reads from the row at 60000.
    st.Bind(1, session).Bind(2, BucketStart(fromMs, plan.rowMs)).Bind(3, toMs);
    Aggregate row;
    while (st.Step()) {
      row.n = st.Int(1);
      for (std::size_t k = 0; k < kValueCount; ++k) {
        // Each value takes three columns after t and n, as lowest, highest and sum: value 0 is in
        // columns 2 to 4, value 1 in 5 to 7.
        const int column = 2 + 3 * static_cast<int>(k);
        row.lo[k] = static_cast<int32_t>(st.Int(column));
        row.hi[k] = static_cast<int32_t>(st.Int(column + 1));
        row.sum[k] = st.Int(column + 2);
      }
      fold.AddRollup(st.Int(0), plan.rowMs, row);
    }
  }
  series.points = fold.Take();
  return series;
}

// Finds what was open at fromMs, then walks the events inside the span, opening and closing as
// they come. For a span of 2000 to 9000 in a session that lasts longer, an alarm raised at 1500,
// cleared at 3000 and raised again at 8000 gives 2000 to 3000 and 8000 to 9000.
std::vector<Interval> HistoryReader::Pairs(int64_t session, int64_t fromMs, int64_t toMs,
                                           EventKind open, EventKind close, bool perBit) {
  std::vector<Interval> out;
  if (empty_ || toMs <= fromMs) return out;
  // Where a band still open ends: the session's end, else its last record.
  Statement last(*db_,
                 "SELECT s.end_ms, max(s.start_ms,"
                 " coalesce((SELECT last_t FROM sample_block x WHERE x.session = s.id"
                 " ORDER BY t DESC LIMIT 1), 0),"
                 " coalesce((SELECT max(t) FROM event e WHERE e.session = s.id), 0))"
                 " FROM session s WHERE s.id = ?");
  last.Bind(1, session);
  if (!last.Step()) return out;
  const int64_t end = last.IsNull(0) ? last.Int(1) : last.Int(0);

  std::map<int, int64_t> opened;  // bit (or -1) -> since
  auto emit = [&](int64_t begin, int64_t stop, int bit) {
    begin = std::max(begin, fromMs);
    stop = std::min(stop, toMs);
    if (stop > begin) out.push_back({begin, stop, bit});
  };
  // What is open at fromMs, from the last opening and closing of each bit before it: a
  // few index seeks, however long the session has been flapping.
  Statement before(*db_,
                   "SELECT t, rowid FROM event WHERE session = ? AND kind = ? AND detail = ?"
                   " AND t < ? ORDER BY t DESC, rowid DESC LIMIT 1");
  const auto latest = [&](EventKind kind, int detail) -> std::optional<std::pair<int64_t, int64_t>> {
    before.Bind(1, session)
        .Bind(2, int64_t{static_cast<int>(kind)})
        .Bind(3, int64_t{detail})
        .Bind(4, fromMs);
    std::optional<std::pair<int64_t, int64_t>> found;
    if (before.Step()) found.emplace(before.Int(0), before.Int(1));
    before.Reset();
    return found;
  };
  for (int detail = 0; detail < (perBit ? kAlarmCount : 1); ++detail) {
    const auto opening = latest(open, detail);
    if (!opening) continue;
    const auto closing = latest(close, detail);
    // Time and row are compared together, so an opening and a closing in the same millisecond keep
    // the order they were written in: opened in row 7 and closed in row 9 means closed.
    if (!closing || *closing < *opening) opened.emplace(perBit ? detail : -1, opening->first);
  }
  // The span itself: only the events inside it are read.
  Statement st(*db_,
               "SELECT t, kind, detail FROM event INDEXED BY event_by_session"
               " WHERE session = ? AND t >= ? AND t < ? AND kind IN (?, ?) ORDER BY t, rowid");
  st.Bind(1, session)
      .Bind(2, fromMs)
      .Bind(3, toMs)
      .Bind(4, int64_t{static_cast<int>(open)})
      .Bind(5, int64_t{static_cast<int>(close)});
  while (st.Step()) {
    const int64_t t = st.Int(0);
    const int bit = perBit ? static_cast<int>(st.Int(2)) : -1;
    if (st.Int(1) == static_cast<int>(open)) {
      // emplace keeps the first opening when a second comes with no closing between them, so the
      // band begins at the earlier one.
      opened.emplace(bit, t);
    } else if (auto it = opened.find(bit); it != opened.end()) {
      emit(it->second, t, bit);
      opened.erase(it);
    }
  }
  for (const auto& [bit, since] : opened) emit(since, end, bit);
  std::sort(out.begin(), out.end(), [](const Interval& a, const Interval& b) {
    return a.beginMs != b.beginMs ? a.beginMs < b.beginMs : a.bit < b.bit;
  });
  return out;
}

std::vector<Interval> HistoryReader::AlarmBands(int64_t session, int64_t fromMs, int64_t toMs) {
  return Pairs(session, fromMs, toMs, EventKind::kAlarmRaised, EventKind::kAlarmCleared, true);
}

std::vector<Interval> HistoryReader::Silences(int64_t session, int64_t fromMs, int64_t toMs) {
  std::vector<Interval> out =
      Pairs(session, fromMs, toMs, EventKind::kSilenceBegan, EventKind::kSilenceEnded, false);
  // Samples that could not be written leave a hole as a silence does: no line is drawn
  // across it. Gaps are rare and written as a pair in one commit, so all of the session's
  // are read; sorted here, so that the index by kind serves the query.
  if (empty_ || toMs <= fromMs) return out;
  Statement st(*db_, "SELECT t, rowid, kind FROM event WHERE session = ? AND kind IN (?, ?)");
  st.Bind(1, session)
      .Bind(2, int64_t{static_cast<int>(EventKind::kGapBegan)})
      .Bind(3, int64_t{static_cast<int>(EventKind::kGapEnded)});
  std::vector<std::tuple<int64_t, int64_t, bool>> marks;  // time, row, began
  while (st.Step()) {
    marks.emplace_back(st.Int(0), st.Int(1), st.Int(2) == static_cast<int>(EventKind::kGapBegan));
  }
  std::sort(marks.begin(), marks.end());
  int64_t began = 0;
  bool open = false;
  bool found = false;
  for (const auto& [t, row, opens] : marks) {
    if (opens) {
      // Unlike in Pairs, a later beginning replaces one not yet closed, and a beginning without an
      // end gives no interval.
      began = t;
      open = true;
    } else if (open) {
      const int64_t begin = std::max(began, fromMs);
      const int64_t stop = std::min(t, toMs);
      if (stop > begin) {
        out.push_back({begin, stop, -1});
        found = true;
      }
      open = false;
    }
  }
  // Pairs has sorted its own result, so only added gaps need a new sort.
  if (!found) return out;
  std::sort(out.begin(), out.end(),
            [](const Interval& a, const Interval& b) { return a.beginMs < b.beginMs; });
  return out;
}

std::vector<StoredEvent> HistoryReader::Events(int64_t session) {
  if (empty_) return {};
  // A minute's rejection sums come after the events stamped with the same moment.
  Statement st(
      *db_,
      "SELECT t, kind, detail, 1, rowid FROM event WHERE session = ?1"
      " UNION ALL SELECT t, " +
          std::to_string(static_cast<int>(EventKind::kRejected)) +
          ", reason, count, 9223372036854775807 FROM rejected WHERE session = ?1 ORDER BY 1, 5");
  // The largest int64_t stands where an event has its row number, which puts the sums last among
  // equal times; ?1 occurs twice but is bound once.
  st.Bind(1, session);
  std::vector<StoredEvent> out;
  while (st.Step()) {
    out.push_back(
        {st.Int(0), static_cast<EventKind>(st.Int(1)), static_cast<int>(st.Int(2)), st.Int(3)});
  }
  return out;
}

std::optional<energy::EnergyTotals> HistoryReader::Energy(int64_t session) {
  // nullopt has two causes: the file has no such table, or the session has no row in it.
  if (!hasEnergy_) return std::nullopt;
  Statement st(*db_,
               "SELECT charge_ah, discharge_ah, charge_wh, discharge_wh, measured_ms, unmeasured_ms"
               " FROM session_energy WHERE session = ?");
  st.Bind(1, session);
  if (!st.Step()) return std::nullopt;
  return energy::EnergyTotals{st.Real(0), st.Real(1), st.Real(2), st.Real(3), st.Int(4), st.Int(5)};
}

// Needs a reader opened with kMaintain, since others are read-only and an older file may lack
// session_energy. Sessions are chosen and deleted in one transaction, so a failure on the way
// leaves none half deleted. A session whose last record is exactly at the cutoff stays.
int HistoryReader::Prune(int64_t cutoffMs) {
  if (empty_) return 0;
  std::vector<int64_t> old;
  Transaction tx(*db_);
  for (const SessionSummary& s : Sessions()) {
    if (s.lastMs < cutoffMs) old.push_back(s.id);
  }
  for (const char* table : {"sample_block", "rollup_minute", "rollup_hour", "event", "rejected",
                            "session_energy"}) {
    Statement del(*db_, std::string("DELETE FROM ") + table + " WHERE session = ?");
    for (int64_t id : old) {
      del.Bind(1, id);
      del.Run();
    }
  }
  Statement del(*db_, "DELETE FROM session WHERE id = ?");
  for (int64_t id : old) {
    del.Bind(1, id);
    del.Run();
  }
  tx.Commit();
  return static_cast<int>(old.size());
}

std::string HistoryReader::IntegrityCheck() {
  Statement st(*db_, "PRAGMA integrity_check");
  std::string out;
  while (st.Step()) {
    // SQLite answers "ok" for a sound file, else with rows that tell the problems found; the rows
    // are joined one per line.
    if (!out.empty()) out += '\n';
    out += st.Text(0);
  }
  return out;
}

}  // namespace vornel::history
