#include "graph/graph_series.h"

namespace vornel {

GraphSeries GraphSeriesOf(const history::Series& series) {
  GraphSeries out;
  out.points.reserve(series.points.size());
  for (const history::SeriesPoint& p : series.points) {
    GraphPoint g;
    // Where its readings begin: a reading's own time, not its column's start.
    g.timeMs = p.firstMs;
    g.endMs = p.lastMs;
    g.count = static_cast<uint32_t>(p.count);
    for (std::size_t v = 0; v < g.values.size(); ++v) {
      g.values[v] = {static_cast<double>(p.min[v]), static_cast<double>(p.max[v]), p.mean[v]};
    }
    out.points.push_back(g);
  }
  return out;
}

}  // namespace vornel
