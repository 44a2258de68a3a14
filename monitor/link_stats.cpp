#include "monitor/link_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocol/frame.h"

namespace vornel {

namespace {

// The middle one of an odd count; the mean of the middle two of an even one, in the
// histogram's own unit.
double MedianOf(const std::map<int64_t, long>& counts, long total) {
  const long low = (total - 1) / 2;
  const long high = total / 2;
  std::optional<int64_t> lowValue;
  long before = 0;  // entries in the buckets already passed
  for (const auto& [value, count] : counts) {
    if (!lowValue && low < before + count) lowValue = value;
    if (high < before + count) return static_cast<double>(*lowValue + value) / 2;
    before += count;
  }
  return 0;  // unreachable: the counts sum to total
}

}  // namespace

void LinkStats::RequestSent(Instant when) {
  ++requests_;
  unanswered_ = when;
}

void LinkStats::FrameEnd(ReplyVerdict verdict, Instant when) {
  ++frameEnds_;
  ++byVerdict_[static_cast<std::size_t>(verdict)];
  if (verdict != ReplyVerdict::kAccepted) return;
  if (unanswered_) {
    const std::chrono::duration<double, std::milli> latency = when - *unanswered_;
    ++latencyTenths_[std::llround(latency.count() * 10)];
    ++timed_;
    largestMs_ = timed_ == 1 ? latency.count() : std::max(largestMs_, latency.count());
    unanswered_.reset();
  }
}

long LinkStats::rejected(ReplyVerdict verdict) const {
  return verdict == ReplyVerdict::kAccepted ? 0 : byVerdict_[static_cast<std::size_t>(verdict)];
}

std::optional<double> LinkStats::MedianLatencyMs() const {
  if (timed_ == 0) return std::nullopt;
  return MedianOf(latencyTenths_, timed_) / 10;
}

void LinkStats::PackReplied(uint8_t id, Instant when) {
  Refresh& r = refresh_[id];
  if (r.last) {
    const std::chrono::duration<double, std::milli> period = when - *r.last;
    ++r.periodsMs[std::llround(period.count())];
    ++r.count;
    r.largestMs = r.count == 1 ? period.count() : std::max(r.largestMs, period.count());
  }
  r.last = when;
}

std::optional<double> LinkStats::MedianRefreshMs(uint8_t id) const {
  const auto it = refresh_.find(id);
  if (it == refresh_.end() || it->second.count == 0) return std::nullopt;
  return MedianOf(it->second.periodsMs, it->second.count);
}

long LinkStats::RefreshCount(uint8_t id) const {
  const auto it = refresh_.find(id);
  return it == refresh_.end() ? 0 : it->second.count;
}

std::optional<double> LinkStats::LargestRefreshMs(uint8_t id) const {
  const auto it = refresh_.find(id);
  if (it == refresh_.end() || it->second.count == 0) return std::nullopt;
  return it->second.largestMs;
}

std::optional<double> LinkStats::LargestLatencyMs() const {
  if (timed_ == 0) return std::nullopt;
  return largestMs_;
}

std::string LinkStats::Report() const {
  char text[512];
  std::string report = "requests sent: " + std::to_string(requests_) +
                       "\nframe ends seen: " + std::to_string(frameEnds_) +
                       "\nreplies accepted: " + std::to_string(accepted()) + "\nrejected:";
  for (std::size_t k = 1; k < kVerdictCount; ++k) {
    const auto verdict = static_cast<ReplyVerdict>(k);
    report += std::string(k == 1 ? " " : ", ") + VerdictName(verdict) + " " +
              std::to_string(rejected(verdict));
  }
  report += "\nsilences: " + std::to_string(silences_) +
            "\nwrites failed: " + std::to_string(failedWrites_) +
            "\nbytes dropped by a full receive queue: " + std::to_string(queueDropped_) + "\n";
  if (timed_ == 0) {
    report += "reply latency: none\n";
  } else {
    std::snprintf(text, sizeof text, "reply latency: median %.1f ms, largest %.1f ms\n",
                  *MedianLatencyMs(), *LargestLatencyMs());
    report += text;
  }
  return report;
}

std::string LinkStats::RefreshReport() const {
  std::string report;
  char text[128];
  for (const auto& [id, r] : refresh_) {
    if (r.count == 0) continue;
    std::snprintf(text, sizeof text, ": median %.0f ms, largest %.0f ms\n", *MedianRefreshMs(id),
                  r.largestMs);
    report += "refresh period of " + HexByte(id) + text;
  }
  return report;
}

}  // namespace vornel
