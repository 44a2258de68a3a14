// Folding samples and roll-up rows into one point per pixel column: the one fold behind
// every series the graph page draws, read from a history file or held in memory.
//
// A point is a bucket of bucketMs counted from the span's start, holding the rows that
// start in it; firstMs and lastMs say how far those rows reach. Silences are not the
// fold's business: a bucket may hold readings from both sides of a silence shorter than
// itself, and a roll-up that starts inside a silence holds readings from the silence's
// end on (lastMs reaches past it), where the page draws it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "history/rollup.h"
#include "history/sample_values.h"

namespace vornel::history {

enum class Resolution { kRaw, kMinute, kHour };

// One point of a series: the rows that start in [timeMs, timeMs + bucketMs).
struct SeriesPoint {
  int64_t timeMs = 0;   // the bucket's start
  int64_t firstMs = 0;  // the first sample's time, or the first roll-up's start
  int64_t lastMs = 0;   // the last sample's time, or the last millisecond of the last roll-up
  int64_t count = 0;    // samples behind the point
  Values min{};
  Values max{};
  std::array<double, kValueCount> mean{};
};

struct Series {
  Resolution source = Resolution::kRaw;  // the rows it was built from
  int64_t bucketMs = 0;                  // width of one point
  std::vector<SeriesPoint> points;       // in time order; buckets without samples left out
};

// What a span drawn on `pixels` columns is read from, and how wide a point is.
struct SeriesPlan {
  Resolution source = Resolution::kRaw;
  int64_t rowMs = 1;     // one row: 1 for a sample, else a minute or an hour
  int64_t bucketMs = 1;  // one point: a whole number of rows, never a split roll-up
};

// Raw samples for short spans, else the minute or hour roll-ups, whichever reads no more
// than a few rows a pixel; points about spanMs / pixels wide. spanMs and pixels > 0.
SeriesPlan PlanSeries(int64_t spanMs, int pixels);

class SeriesFold {
 public:
  SeriesFold(int64_t fromMs, int64_t bucketMs);

  // Rows in time order. A row that starts before fromMs counts to the first bucket.
  void AddSample(int64_t timeMs, const Values& values);
  // A roll-up row of rowMs starting at timeMs.
  void AddRollup(int64_t timeMs, int64_t rowMs, const Aggregate& row);

  std::vector<SeriesPoint> Take();

 private:
  template <typename Lo, typename Hi, typename Sum>
  void Add(int64_t timeMs, int64_t lastMs, int64_t count, Lo lo, Hi hi, Sum sum);
  void Finish();

  int64_t fromMs_;
  int64_t bucketMs_;
  std::vector<SeriesPoint> points_;
  std::array<int64_t, kValueCount> sums_{};  // of the last point
};

}  // namespace vornel::history
