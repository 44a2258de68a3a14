#include "monitor/link_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vornel {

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
  // The middle one of an odd count; the mean of the middle two of an even one.
  const long low = (timed_ - 1) / 2;
  const long high = timed_ / 2;
  std::optional<int64_t> lowTenths;
  long before = 0;  // replies in the buckets already passed
  for (const auto& [tenths, count] : latencyTenths_) {
    if (!lowTenths && low < before + count) lowTenths = tenths;
    if (high < before + count) return static_cast<double>(*lowTenths + tenths) / 20;
    before += count;
  }
  return std::nullopt;  // unreachable: the counts sum to timed_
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

}  // namespace vornel
