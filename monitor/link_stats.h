// The link's counters: what was asked, what came back and what was lost on the way.
// vornel-cli prints them with --stats; the window's status line shows some of them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "protocol/status_decoder.h"

namespace vornel {

class LinkStats {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  void RequestSent(Instant when);
  void FrameEnd(ReplyVerdict verdict, Instant when);
  void Silence() { ++silences_; }
  void WriteFailed() { ++failedWrites_; }
  // Bytes the receive queue had no room for, as the port counts them (a running total).
  void SetQueueDropped(uint64_t total) { queueDropped_ = total; }

  long requests() const { return requests_; }
  long frameEnds() const { return frameEnds_; }
  long accepted() const { return byVerdict_[static_cast<std::size_t>(ReplyVerdict::kAccepted)]; }
  long rejected(ReplyVerdict verdict) const;
  long silences() const { return silences_; }
  long failedWrites() const { return failedWrites_; }
  uint64_t queueDropped() const { return queueDropped_; }
  // Replies timed: accepted replies that answered a request. Latency is the time from a
  // request's write to the accepted reply that followed it; the median is to 0.1 ms.
  long timedReplies() const { return timed_; }
  std::optional<double> MedianLatencyMs() const;
  std::optional<double> LargestLatencyMs() const;

  // An accepted reply from pack id: the time since its previous one is a refresh period.
  void PackReplied(uint8_t id, Instant when);
  // Each pack's refresh period, to the millisecond, once it has replied twice.
  std::optional<double> MedianRefreshMs(uint8_t id) const;
  // How many periods between the pack's accepted replies were measured.
  long RefreshCount(uint8_t id) const;
  std::optional<double> LargestRefreshMs(uint8_t id) const;

  // Several lines, each ending in a newline.
  std::string Report() const;
  // One line per pack that has a refresh period, by ID; "" when none has.
  std::string RefreshReport() const;

 private:
  long requests_ = 0;
  long frameEnds_ = 0;
  std::array<long, kVerdictCount> byVerdict_{};
  long silences_ = 0;
  long failedWrites_ = 0;
  uint64_t queueDropped_ = 0;
  // The latest request not yet answered; a reply answers at most one request.
  std::optional<Instant> unanswered_;
  // Replies timed per latency in tenths of a millisecond. A run lasts days as a service:
  // this grows with the distinct latencies seen, not with the replies.
  std::map<int64_t, long> latencyTenths_;
  long timed_ = 0;
  double largestMs_ = 0;

  struct Refresh {
    std::optional<Instant> last;
    std::map<int64_t, long> periodsMs;  // count per period in milliseconds
    long count = 0;
    double largestMs = 0;
  };
  std::map<uint8_t, Refresh> refresh_;
};

}  // namespace vornel
