// Turns one answered request into what goes on the line, faults included.
//
// Each fault strikes every N-th answered request (N = 0: never), counted from 1:
//   echo       the request is sent back first, as a line that echoes would do
//   garbage    a few random bytes come first; they never contain AF, so they form no marker
//   wrong ID   the reply carries the next ID up instead of the asked one
//   checksum   the reply's checksum is one too high
//   split      the bytes are cut into 2 to 5 pieces with short pauses in between
// Several faults can strike the same request. Random choices come from the seed.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protocol/battery_status.h"
#include "protocol/frame.h"

namespace vornel::sim {

struct FaultOptions {
  unsigned echoEvery = 0;
  unsigned garbageEvery = 0;
  unsigned wrongIdEvery = 0;
  unsigned badChecksumEvery = 0;
  unsigned splitEvery = 0;
};

struct Piece {
  std::chrono::milliseconds pauseBefore{0};
  std::vector<uint8_t> bytes;
};

struct ShapedReply {
  std::vector<Piece> pieces;  // in order; the first has no pause of its own
  std::string faults;         // names of the faults that struck, "" for none
};

class ReplyShaper {
 public:
  ReplyShaper(FaultOptions faults, uint64_t seed) : faults_(faults), rng_(seed) {}

  ShapedReply Shape(uint8_t batteryId, const StatusRequest& request, const BatteryStatus& status);

  static constexpr std::size_t kMaxPieces = 5;
  static constexpr std::chrono::milliseconds kMaxPause{40};

 private:
  bool Strikes(unsigned every) const { return every != 0 && count_ % every == 0; }
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  FaultOptions faults_;
  std::mt19937_64 rng_;
  uint64_t count_ = 0;
};

}  // namespace vornel::sim
