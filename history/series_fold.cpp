/*
 * PlanSeries picks the rows to read and the width of a point, and SeriesFold then merges those
 * rows into points. Samples and roll-ups share one Add, which compares a row only with the last
 * point, so rows must come in time order or a bucket would appear twice. Sums are kept for that
 * last point alone, and its mean is filled in when the next bucket opens or Take is called.
 */
#include "history/series_fold.h"

#include <algorithm>

#include "protocol/poll_settings.h"

namespace vornel::history {

namespace {

// The poll period: how far apart raw samples are, for choosing a resolution.
constexpr int64_t kSampleMs = kPollPeriod.count();
// A series reads at most about this many rows for each pixel.
constexpr int64_t kRowsPerPixel = 8;

int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

SeriesPlan PlanSeries(int64_t spanMs, int pixels) {
  pixels = std::max(pixels, 1);
  const int64_t budget = kRowsPerPixel * pixels;
  SeriesPlan plan;
  if (spanMs / kSampleMs <= budget) {
    plan.source = Resolution::kRaw;
    plan.rowMs = 1;
  } else if (spanMs / kMinuteMs <= budget) {
    plan.source = Resolution::kMinute;
    plan.rowMs = kMinuteMs;
  } else {
    plan.source = Resolution::kHour;
    plan.rowMs = kHourMs;
  }
  // The width is rounded up to whole rows: with minute rows, a day on 1000 pixels asks for 86,400
  // ms a point and gets 120,000.
  plan.bucketMs = CeilDiv(std::max<int64_t>(CeilDiv(spanMs, pixels), 1), plan.rowMs) * plan.rowMs;
  return plan;
}

SeriesFold::SeriesFold(int64_t fromMs, int64_t bucketMs)
    : fromMs_(fromMs), bucketMs_(std::max<int64_t>(bucketMs, 1)) {}

template <typename Lo, typename Hi, typename Sum>
void SeriesFold::Add(int64_t timeMs, int64_t lastMs, int64_t count, Lo lo, Hi hi, Sum sum) {
  // Counted from fromMs_, not from zero: with fromMs_ 1000 and width 300, a row at 1750 falls in
  // the bucket starting at 1600.
  const int64_t start = fromMs_ + std::max<int64_t>(timeMs - fromMs_, 0) / bucketMs_ * bucketMs_;
  if (points_.empty() || points_.back().timeMs != start) {
    // The previous point needs its mean before sums_ is cleared for the new one; on the first row
    // there is none and Finish returns at once.
    Finish();
    points_.push_back(SeriesPoint{start, timeMs, lastMs, 0, {}, {}, {}});
    sums_ = {};
  }
  SeriesPoint& p = points_.back();
  for (std::size_t k = 0; k < kValueCount; ++k) {
    p.min[k] = p.count == 0 ? lo(k) : std::min(p.min[k], lo(k));
    p.max[k] = p.count == 0 ? hi(k) : std::max(p.max[k], hi(k));
    sums_[k] += sum(k);
  }
  p.count += count;
  p.lastMs = std::max(p.lastMs, lastMs);
}

void SeriesFold::AddSample(int64_t timeMs, const Values& values) {
  const auto value = [&](std::size_t k) { return values[k]; };
  Add(timeMs, timeMs, 1, value, value, [&](std::size_t k) { return int64_t{values[k]}; });
}

void SeriesFold::AddRollup(int64_t timeMs, int64_t rowMs, const Aggregate& row) {
  Add(
      timeMs, timeMs + rowMs - 1, row.n, [&](std::size_t k) { return row.lo[k]; },
      [&](std::size_t k) { return row.hi[k]; }, [&](std::size_t k) { return row.sum[k]; });
}

void SeriesFold::Finish() {
  if (points_.empty()) return;
  SeriesPoint& p = points_.back();
  for (std::size_t k = 0; k < kValueCount; ++k) {
    p.mean[k] = static_cast<double>(sums_[k]) / static_cast<double>(p.count);
  }
}

std::vector<SeriesPoint> SeriesFold::Take() {
  Finish();
  // Together with the swap this leaves the fold empty, with the same start and width.
  sums_ = {};
  std::vector<SeriesPoint> out;
  out.swap(points_);
  return out;
}

}  // namespace vornel::history
