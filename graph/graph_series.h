// The graph's points from a series of the history's fold, for every source: the history
// file and the in-memory one fold alike (history/series_fold.h).
#pragma once

#include "graph/graph_source.h"
#include "history/series_fold.h"

namespace vornel {

GraphSeries GraphSeriesOf(const history::Series& series);

}  // namespace vornel
