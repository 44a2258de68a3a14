// When to ask which pack on a shared half-duplex line with several packs: the next request
// goes out as soon as the line is free (the previous reply ended, plus a turnaround gap,
// or its reply timeout passed), to the pack whose turn is oldest, but never before that
// pack's period has passed since it was last asked. A pack that stays silent is asked
// less and less often, up to silentLongest, until it answers again.
//
// Pure: time is given by the caller, so the owner's loop asks NextDeadline() how long it
// may sleep and calls Take() when it wakes. One thread: the owner's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/poll_settings.h"

namespace vornel {

struct BusTiming {
  // Frames on the line at 8N1: start, 8 data and stop bit per byte.
  static constexpr int kBitsPerByte = 10;
  // 3.5 character times at 9600, the slowest rate the window offers, rounded up: the
  // silence after which every node's receiver takes the next byte as a new frame, and
  // longer than the one or two characters an auto-direction RS-485 converter holds its
  // driver. ForRate stretches it for slower lines.
  static constexpr std::chrono::milliseconds kDefaultGap{4};
  // Beyond the request's and the reply's time on the wire: the pack's own turnaround and
  // a USB adapter's latency timer (16 ms by default on the common ones).
  static constexpr std::chrono::milliseconds kReplyMargin{50};
  static constexpr std::chrono::milliseconds kSilentLongest{5000};

  std::chrono::milliseconds gap = kDefaultGap;
  std::chrono::milliseconds replyTimeout{100};
  // Nobody is asked more often than this. Zero or less: each pack is asked once (a scan).
  std::chrono::milliseconds period = kPollPeriod;
  std::chrono::milliseconds silentLongest = kSilentLongest;

  // The time `bytes` take on the wire at `baud` bits per second.
  static std::chrono::microseconds WireTime(long baud, int bytes);
  // The defaults for a line at `baud`: the gap is 3.5 character times, at least
  // kDefaultGap; the reply timeout is a request's and a reply's time on the wire plus
  // kReplyMargin.
  static BusTiming ForRate(long baud);
};

class BusSchedule {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit BusSchedule(BusTiming timing = {}) : timing_(timing) {}

  const BusTiming& timing() const { return timing_; }
  // The packs from now on, in their turn order; a pack that stays keeps its turn.
  void SetIds(const std::vector<uint8_t>& ids, Time now);
  // Everyone due at once and the line free: a port (re)opened or polling (re)started.
  void Restart(Time now);

  // The pack to ask at `now`, or none while the line is busy or nobody is due. A pack
  // given counts as asked: the line waits for its reply until the reply timeout.
  std::optional<uint8_t> Take(Time now);
  // A frame ended on the line at `now`; `answered`: the pack whose reply was accepted, if
  // any (its silence is over). The awaited pack's reply frees the line after the gap;
  // anything else (an echo, a damaged frame) leaves the wait to the reply timeout.
  void FrameEnded(Time now, std::optional<uint8_t> answered);

  // When Take may next give a pack, or has a timeout to judge; none when nothing more
  // will happen (a scan that asked everyone and heard the last reply or timeout).
  std::optional<Time> NextDeadline() const;
  // A request is out and neither its reply nor its timeout has come.
  bool awaiting() const { return awaited_.has_value(); }
  // Requests in a row the pack has not answered.
  int MissesOf(uint8_t id) const;

 private:
  struct Pack {
    uint8_t id;
    Time due;
    int misses = 0;
  };
  Pack* Find(uint8_t id);
  void Expire(Time now);  // a reply timeout that has passed: the line is free again
  Time NextAsk(const Pack& pack, Time askedAt) const;

  BusTiming timing_;
  std::vector<Pack> packs_;
  std::optional<uint8_t> awaited_;
  Time askedAt_{};
  Time lineFreeAt_{};
};

}  // namespace vornel
