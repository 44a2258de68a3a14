// Counters of one monitoring run, shown by --stats.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/status_decoder.h"

namespace vornel::cli {

class LinkStats {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  void RequestSent(Instant when);
  void FrameEnd(ReplyVerdict verdict, Instant when);
  void Silence() { ++silences_; }

  long requests() const { return requests_; }
  long frameEnds() const { return frameEnds_; }
  long accepted() const { return byVerdict_[static_cast<std::size_t>(ReplyVerdict::kAccepted)]; }
  long rejected(ReplyVerdict verdict) const;
  long silences() const { return silences_; }
  // Milliseconds from a request's write to the accepted reply that followed it.
  const std::vector<double>& latenciesMs() const { return latenciesMs_; }
  std::optional<double> MedianLatencyMs() const;
  std::optional<double> LargestLatencyMs() const;

  // Several lines, each ending in a newline.
  std::string Report() const;

 private:
  long requests_ = 0;
  long frameEnds_ = 0;
  std::array<long, kVerdictCount> byVerdict_{};
  long silences_ = 0;
  // The latest request not yet answered; a reply answers at most one request.
  std::optional<Instant> unanswered_;
  std::vector<double> latenciesMs_;
};

}  // namespace vornel::cli
