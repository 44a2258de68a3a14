/*
 * Gathers counters and reply latencies from a polling run and formats them as a text report.
 * RequestSent notes a time that the next accepted FrameEnd turns into a latency and clears, so one
 * request yields at most one. Median and maximum are worked out from the stored list when asked
 * for.
 */
#include "tools/vornel-cli/link_stats.h"

#include <algorithm>
#include <cstdio>

namespace vornel::cli {

void LinkStats::RequestSent(Instant when) {
  ++requests_;
  // A new request replaces an unanswered one's time, so latency counts from the latest request.
  unanswered_ = when;
}

void LinkStats::FrameEnd(ReplyVerdict verdict, Instant when) {
  ++frameEnds_;
  ++byVerdict_[static_cast<std::size_t>(verdict)];
  // A rejected frame leaves the request open, so a later accepted reply is still timed against it.
  if (verdict != ReplyVerdict::kAccepted) return;
  if (unanswered_) {
    const std::chrono::duration<double, std::milli> latency = when - *unanswered_;
    latenciesMs_.push_back(latency.count());
    unanswered_.reset();
  }
}

long LinkStats::rejected(ReplyVerdict verdict) const {
  return verdict == ReplyVerdict::kAccepted ? 0 : byVerdict_[static_cast<std::size_t>(verdict)];
}

std::optional<double> LinkStats::MedianLatencyMs() const {
  if (latenciesMs_.empty()) return std::nullopt;
  std::vector<double> sorted = latenciesMs_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t mid = sorted.size() / 2;
  // For 10, 20, 30, 40 mid is 2, giving (20 + 30) / 2 = 25.
  return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

std::optional<double> LinkStats::LargestLatencyMs() const {
  if (latenciesMs_.empty()) return std::nullopt;
  return *std::max_element(latenciesMs_.begin(), latenciesMs_.end());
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
  report += "\nsilences: " + std::to_string(silences_) + "\n";
  if (latenciesMs_.empty()) {
    report += "reply latency: none\n";
  } else {
    std::snprintf(text, sizeof text, "reply latency: median %.1f ms, largest %.1f ms\n",
                  *MedianLatencyMs(), *LargestLatencyMs());
    report += text;
  }
  return report;
}

}  // namespace vornel::cli
