/*
 * Answers the page's questions by handing them to one HistoryReader and copying its rows into the
 * graph's own types. Each public method takes mutex_ first and then calls Reader(), which opens
 * the file once there is one; a null reader yields an empty answer. Exceptions from the reader are
 * not caught here and pass through to the caller.
 */
#include "graph/history_graph_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "graph/graph_series.h"
#include "history/file_system.h"
#include "history/history_reader.h"
#include "protocol/frame.h"

namespace vornel {

namespace {

// The recorder commits about once a second and a pack answers twice a second.
constexpr int64_t kLiveWithinMs = 10000;

}  // namespace

HistoryGraphSource::HistoryGraphSource(std::string path) : path_(std::move(path)) {}

HistoryGraphSource::~HistoryGraphSource() = default;

history::HistoryReader* HistoryGraphSource::Reader() {
  if (!reader_) {
    // The absence is not remembered: the next call looks again, so a file created later is picked
    // up.
    if (!history::Exists(path_)) return nullptr;  // nothing recorded yet
    // Should opening throw, reader_ stays null and the next call tries again.
    reader_ = std::make_unique<history::HistoryReader>(path_);
  }
  return reader_.get();
}

std::vector<GraphSession> HistoryGraphSource::Sessions() {
  std::lock_guard lock(mutex_);
  std::vector<GraphSession> sessions;
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return sessions;
  // The wall clock, since lastMs is compared with it: an unfinished session last heard from 4 s
  // ago counts as live, one from 15 s ago does not.
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (const history::SessionSummary& s : reader->Sessions()) {
    GraphSession g;
    g.id = s.id;
    g.startMs = s.startMs;
    // Without a recorded end, the last time heard from stands in for it.
    g.endMs = s.endMs.value_or(s.lastMs);
    // A recorder that died leaves no end; only one heard from lately is live.
    g.live = !s.endMs.has_value() && nowMs - s.lastMs < kLiveWithinMs;
    g.port = s.port;
    g.batteryId = HexByte(s.batteryId);
    sessions.push_back(std::move(g));
  }
  // Newest first.
  std::sort(sessions.begin(), sessions.end(),
            [](const GraphSession& a, const GraphSession& b) { return a.startMs > b.startMs; });
  return sessions;
}

std::pair<int64_t, int64_t> HistoryGraphSource::Span(int64_t session) {
  std::lock_guard lock(mutex_);
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return {0, 0};
  const std::optional<history::SessionSummary> s = reader->Session(session);
  // A session without samples answers like an unknown one; GraphSessionReport relies on this to
  // read nothing.
  if (!s || s->samples == 0) return {0, 0};
  return {s->startMs, s->endMs.value_or(s->lastMs)};
}

GraphSeries HistoryGraphSource::Series(int64_t session, int64_t fromMs, int64_t toMs,
                                       int pixelWidth) {
  std::lock_guard lock(mutex_);
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return {};
  // The reader's spans end before their end; the page's include it.
  return GraphSeriesOf(reader->SeriesFor(session, fromMs, toMs + 1, pixelWidth));
}

std::vector<AlarmBand> HistoryGraphSource::Alarms(int64_t session, int64_t fromMs, int64_t toMs) {
  std::lock_guard lock(mutex_);
  std::vector<AlarmBand> bands;
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return bands;
  // With toMs + 1 as the end, a band that begins exactly at toMs still falls inside the span.
  for (const history::Interval& i : reader->AlarmBands(session, fromMs, toMs + 1)) {
    bands.push_back({i.bit, i.beginMs, i.endMs});
  }
  return bands;
}

std::vector<Silence> HistoryGraphSource::Silences(int64_t session, int64_t fromMs, int64_t toMs) {
  std::lock_guard lock(mutex_);
  std::vector<Silence> gaps;
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return gaps;
  for (const history::Interval& i : reader->Silences(session, fromMs, toMs + 1)) {
    gaps.push_back({i.beginMs, i.endMs});
  }
  return gaps;
}

void HistoryGraphSource::ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                                       const std::function<bool(const GraphSample&)>& visit) {
  // visit must not call back into this source: mutex_ is held for the whole walk and is not
  // recursive. Other calls wait until the walk ends.
  std::lock_guard lock(mutex_);
  history::HistoryReader* reader = Reader();
  if (reader == nullptr) return;
  // Looked up once, as the battery id is kept with the session and not taken from each stored
  // sample.
  const std::optional<history::SessionSummary> summary = reader->Session(session);
  if (!summary) return;
  // The callback below returns nothing to the reader, so after visit returns false the remaining
  // samples are still walked but no longer passed on.
  bool more = true;
  reader->ForEachSample(session, fromMs, toMs, [&](const history::StoredSample& s) {
    if (more) more = visit({s.timeMs, history::StatusOf(s.values), summary->batteryId});
  });
}

}  // namespace vornel
