// Folding samples or roll-ups into one point per pixel column, so that a long span is
// drawn from about as many points as the plot is wide.
#pragma once

#include <cstdint>
#include <span>

#include "views/graph_source.h"

namespace vornel {

// A raw sample as a point of its own.
GraphPoint PointOfSample(const GraphSample& sample);

// Folds b into a: extremes, mean weighted by count, time range widened.
void FoldPoint(GraphPoint& a, const GraphPoint& b);

// Folds members (in time order) into buckets of bucketMs counted from fromMs. A bucket
// never reaches across a silence, so the line break at a silence stays where it is.
GraphSeries FoldIntoBuckets(std::span<const GraphPoint> members, int64_t fromMs, int64_t bucketMs,
                            std::span<const Silence> silences);

}  // namespace vornel
