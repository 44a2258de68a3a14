#include "views/graph_buckets.h"

#include <algorithm>

#include "views/graph_values.h"

namespace vornel {

GraphPoint PointOfSample(const GraphSample& sample) {
  GraphPoint p;
  p.timeMs = sample.timeMs;
  p.endMs = sample.timeMs;
  p.count = 1;
  const auto raw = RawGraphValues(sample.status);
  for (int i = 0; i < kGraphValueCount; ++i) p.values[i] = {raw[i], raw[i], raw[i]};
  return p;
}

void FoldPoint(GraphPoint& a, const GraphPoint& b) {
  const double total = double(a.count) + double(b.count);
  for (int i = 0; i < kGraphValueCount; ++i) {
    ValueStat& s = a.values[i];
    const ValueStat& t = b.values[i];
    s.min = std::min(s.min, t.min);
    s.max = std::max(s.max, t.max);
    s.mean = (s.mean * a.count + t.mean * b.count) / total;
  }
  a.timeMs = std::min(a.timeMs, b.timeMs);
  a.endMs = std::max(a.endMs, b.endMs);
  a.count += b.count;
}

GraphSeries FoldIntoBuckets(std::span<const GraphPoint> members, int64_t fromMs, int64_t bucketMs,
                            std::span<const Silence> silences) {
  GraphSeries out;
  bucketMs = std::max<int64_t>(bucketMs, 1);
  auto silence = silences.begin();
  int64_t bucket = 0;
  for (const GraphPoint& m : members) {
    const int64_t index = (m.timeMs - fromMs) / bucketMs;
    bool split = out.points.empty() || index != bucket;
    if (!out.points.empty()) {
      // Silences that ended before this member cannot split anything after it.
      while (silence != silences.end() && silence->toMs <= out.points.back().endMs) ++silence;
      if (silence != silences.end() && silence->fromMs >= out.points.back().endMs &&
          silence->fromMs < m.timeMs) {
        split = true;
      }
    }
    if (split) {
      out.points.push_back(m);
      bucket = index;
    } else {
      FoldPoint(out.points.back(), m);
    }
  }
  return out;
}

}  // namespace vornel
