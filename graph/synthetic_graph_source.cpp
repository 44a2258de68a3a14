/*
 * Keeps sessions in memory and answers from them, folding series with the same SeriesFold the
 * history uses. Samples enter through AppendLocked, which stores each one, adds it to its minute
 * and hour rows and opens or closes alarm bands, so these stay in step. Samples must arrive in
 * time order, since ranges are found by binary search. Public methods take mutex_ before touching
 * a session; Find and AppendLocked expect it to be held. ForEachSample lets go of it between
 * chunks.
 */
#include "graph/synthetic_graph_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "graph/graph_series.h"
#include "history/sample_values.h"
#include "history/series_fold.h"

namespace vornel {

namespace {

using history::kHourMs;
using history::kMinuteMs;
// The end of a band still raised. Being the largest time, it passes the overlap test in Alarms,
// where std::min then cuts it to the span's end.
constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();

// The members of a sorted vector whose time lies in [fromMs, toMs].
template <typename T, typename TimeOf>
std::span<const T> InRange(const std::vector<T>& v, int64_t fromMs, int64_t toMs, TimeOf time) {
  // Both ends count: of the times 10, 20, 30 and 40, the range 20 to 30 gives two. The result
  // points into v, so it holds only while mutex_ keeps Append from growing it.
  auto lo = std::lower_bound(v.begin(), v.end(), fromMs,
                             [&](const T& x, int64_t t) { return time(x) < t; });
  auto hi = std::upper_bound(lo, v.end(), toMs, [&](int64_t t, const T& x) { return t < time(x); });
  return {lo, hi};
}

}  // namespace

int64_t SyntheticGraphSource::AddSession(const std::string& port, const std::string& batteryId) {
  std::lock_guard lock(mutex_);
  // Ids start at 1, leaving 0 free, and grow, so the highest id is the newest session.
  const int64_t id = sessions_.empty() ? 1 : sessions_.rbegin()->first + 1;
  Data& d = sessions_[id];
  d.info.id = id;
  d.info.live = true;
  d.info.port = port;
  d.info.batteryId = batteryId;
  return id;
}

SyntheticGraphSource::Data* SyntheticGraphSource::Find(int64_t session) {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : &it->second;
}

void SyntheticGraphSource::Append(int64_t session, const GraphSample& sample) {
  std::lock_guard lock(mutex_);
  if (Data* d = Find(session)) AppendLocked(*d, sample);
}

void SyntheticGraphSource::AppendLocked(Data& d, const GraphSample& sample) {
  // Read before the new sample goes in. Ahead of the first sample no bit counts as raised, so an
  // alarm already present in it opens a band.
  const uint16_t before = d.samples.empty() ? 0 : d.samples.back().status.stateWord;
  if (d.samples.empty()) d.info.startMs = sample.timeMs;
  d.info.endMs = sample.timeMs;
  d.samples.push_back(sample);
  const history::Values values = history::ValuesOf(sample.status);
  d.minutes[history::BucketStart(sample.timeMs, kMinuteMs)].Add(values);
  d.hours[history::BucketStart(sample.timeMs, kHourMs)].Add(values);
  for (int bit = 0; bit < kAlarmCount; ++bit) {
    const bool was = AlarmRaised(before, bit);
    const bool now = AlarmRaised(sample.status.stateWord, bit);
    if (!was && now) d.alarms.push_back({bit, sample.timeMs, kOpen});
    if (was && !now) {
      // A band opens only when its bit rises, so at most one per bit is open; from the back it is
      // found soonest.
      for (auto it = d.alarms.rbegin(); it != d.alarms.rend(); ++it) {
        if (it->bit == bit && it->toMs == kOpen) {
          it->toMs = sample.timeMs;
          break;
        }
      }
    }
  }
}

void SyntheticGraphSource::AddSilence(int64_t session, Silence silence) {
  std::lock_guard lock(mutex_);
  if (Data* d = Find(session)) d->silences.push_back(silence);
}

void SyntheticGraphSource::EndSession(int64_t session) {
  std::lock_guard lock(mutex_);
  Data* d = Find(session);
  if (d == nullptr) return;
  d->info.live = false;
  // Bands that no sample has cleared end at the session's last sample.
  for (AlarmBand& band : d->alarms) {
    if (band.toMs == kOpen) band.toMs = d->info.endMs;
  }
}

void SyntheticGraphSource::FillCycling(int64_t session, int64_t startMs, int64_t durationMs,
                                       int64_t periodMs) {
  // Held for the whole fill, hence AppendLocked below: Append would lock mutex_ a second time.
  std::lock_guard lock(mutex_);
  Data* d = Find(session);
  if (d == nullptr) return;
  constexpr int64_t kCycleMs = 4 * kHourMs;  // two hours charging, two discharging
  constexpr int64_t kDayMs = 24 * kHourMs;
  constexpr int64_t kSilenceEveryMs = 12 * kHourMs;
  constexpr int64_t kSilenceFirstMs = 6 * kHourMs;
  constexpr int64_t kSilenceMs = 5 * kMinuteMs;
  d->samples.reserve(d->samples.size() + static_cast<std::size_t>(durationMs / periodMs) + 1);
  // A fixed seed, so fills with the same arguments draw the same values.
  uint32_t noise = 12345;
  for (int64_t at = 0; at < durationMs; at += periodMs) {
    if (at >= kSilenceFirstMs) {
      const int64_t into = (at - kSilenceFirstMs) % kSilenceEveryMs;
      if (into < kSilenceMs) {
        // Only the first step inside a silence records it, moved back to the exact start. With a
        // period of 7000 ms the first step past 6 h is at 21602000, into is 2000, and the silence
        // begins at 21600000 after startMs.
        if (into < periodMs)
          d->silences.push_back({startMs + at - into, startMs + at - into + kSilenceMs});
        continue;
      }
    }
    noise = noise * 1103515245U + 12345U;
    const int jitter = static_cast<int>((noise >> 16) % 7) - 3;
    const int64_t inCycle = at % kCycleMs;
    const bool charging = inCycle < kCycleMs / 2;
    // Climbs from 0 to 1 while charging and falls back while discharging: 3 h into the cycle gives
    // (4 - 3) / 2 = 0.5, so soc is 55.
    const double phase = double(charging ? inCycle : kCycleMs - inCycle) / double(kCycleMs / 2);
    const double soc = 20 + 70 * phase;
    const double day = std::sin(2 * std::numbers::pi * double(at % kDayMs) / double(kDayMs));
    BatteryStatus s;
    s.voltage = static_cast<uint16_t>(4600 + soc * 6 + jitter);
    s.current = static_cast<int16_t>(charging ? 2000 + jitter : -2500 + jitter);
    s.soc = static_cast<uint16_t>(soc);
    s.soh = 97;
    s.temperature = static_cast<int16_t>(250 + 60 * day + (charging ? 20 : 0));
    // The voltage bit comes on near the top of a cycle: 4600 + 87.5 * 6 = 5125, and soc peaks at
    // 90. Around that point the jitter can raise and clear it several times.
    s.stateWord = static_cast<uint16_t>((s.temperature > 300 ? 1U << 4 : 0U) |
                                        (s.voltage > 5125 ? 1U << 0 : 0U));
    // At soc 20 this is 70 * 1.7 = 119 minutes, close to the two hours of charging ahead.
    s.chargeMinutes = static_cast<uint16_t>(charging ? (90 - soc) * 1.7 : 0);
    s.dischargeMinutes = static_cast<uint16_t>(charging ? 0 : (soc - 20) * 1.7);
    s.remainCapacity = static_cast<uint16_t>(soc * 100);
    // At most 90 * 480 = 43200, which fits 16 bits.
    s.remainEnergy = static_cast<uint16_t>(soc * 480);
    AppendLocked(*d, {startMs + at, s});
  }
}

std::vector<GraphSession> SyntheticGraphSource::Sessions() {
  std::lock_guard lock(mutex_);
  std::vector<GraphSession> out;
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) out.push_back(it->second.info);
  return out;
}

std::pair<int64_t, int64_t> SyntheticGraphSource::Span(int64_t session) {
  std::lock_guard lock(mutex_);
  const Data* d = Find(session);
  if (d == nullptr || d->samples.empty()) return {0, 0};
  return {d->samples.front().timeMs, d->samples.back().timeMs};
}

GraphSeries SyntheticGraphSource::Series(int64_t session, int64_t fromMs, int64_t toMs,
                                         int pixelWidth) {
  std::lock_guard lock(mutex_);
  const Data* d = Find(session);
  if (d == nullptr || toMs < fromMs || pixelWidth <= 0) return {};
  // As the history file is read: the fold's spans end before their end, the page's at it.
  const history::SeriesPlan plan = history::PlanSeries(toMs + 1 - fromMs, pixelWidth);
  history::Series series;
  series.source = plan.source;
  series.bucketMs = plan.bucketMs;
  history::SeriesFold fold(fromMs, plan.bucketMs);
  if (plan.source == history::Resolution::kRaw) {
    for (const GraphSample& s :
         InRange(d->samples, fromMs, toMs, [](const GraphSample& x) { return x.timeMs; })) {
      fold.AddSample(s.timeMs, history::ValuesOf(s.status));
    }
  } else {
    const auto& rows = plan.source == history::Resolution::kMinute ? d->minutes : d->hours;
    // Rows are keyed by their start, so the search begins at the start of the row holding fromMs;
    // searching for fromMs itself would miss that row if it began earlier.
    for (auto it = rows.lower_bound(history::BucketStart(fromMs, plan.rowMs));
         it != rows.end() && it->first <= toMs; ++it) {
      fold.AddRollup(it->first, plan.rowMs, it->second);
    }
  }
  series.points = fold.Take();
  return GraphSeriesOf(series);
}

std::vector<AlarmBand> SyntheticGraphSource::Alarms(int64_t session, int64_t fromMs, int64_t toMs) {
  std::lock_guard lock(mutex_);
  std::vector<AlarmBand> out;
  const Data* d = Find(session);
  if (d == nullptr) return out;
  for (const AlarmBand& band : d->alarms) {
    // Touching is enough: a band that ends exactly at fromMs comes back with no length.
    if (band.fromMs > toMs || band.toMs < fromMs) continue;
    out.push_back({band.bit, std::max(band.fromMs, fromMs), std::min(band.toMs, toMs)});
  }
  return out;
}

std::vector<Silence> SyntheticGraphSource::Silences(int64_t session, int64_t fromMs, int64_t toMs) {
  std::lock_guard lock(mutex_);
  std::vector<Silence> out;
  const Data* d = Find(session);
  if (d == nullptr) return out;
  for (const Silence& s : d->silences) {
    if (s.fromMs <= toMs && s.toMs >= fromMs) out.push_back(s);
  }
  return out;
}

void SyntheticGraphSource::ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                                         const std::function<bool(const GraphSample&)>& visit) {
  // Copied out in chunks so that Append on the window's thread never waits for the visitor.
  constexpr std::size_t kChunk = 4096;
  std::vector<GraphSample> chunk;
  // An index, not an iterator: Append may grow the vector between chunks and move its elements.
  std::size_t next = 0;
  bool first = true;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      const Data* d = Find(session);
      if (d == nullptr) return;
      const auto& v = d->samples;
      if (first) {
        next = static_cast<std::size_t>(
            std::lower_bound(v.begin(), v.end(), fromMs,
                             [](const GraphSample& x, int64_t t) { return x.timeMs < t; }) -
            v.begin());
        first = false;
      }
      chunk.clear();
      while (next < v.size() && chunk.size() < kChunk && v[next].timeMs <= toMs) {
        chunk.push_back(v[next++]);
      }
    }
    // A chunk that is merely short does not end the walk, as samples up to toMs may have been
    // appended while it was visited.
    if (chunk.empty()) return;
    // mutex_ is free here, so visit may take its time or call this source.
    for (const GraphSample& s : chunk) {
      if (!visit(s)) return;
    }
  }
}

}  // namespace vornel
