// Checks the bytes between the last start marker and the last end marker as a status
// reply for the selected pack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/battery_status.h"
#include "protocol/receive_ring.h"

namespace vornel {

// Why a frame was taken or dropped; checks run in this order, the first failure wins.
enum class ReplyVerdict : uint8_t {
  kAccepted,
  kBadLength,    // LEN is not 23
  kBadCommand,   // not a status reply
  kBadId,        // first battery ID is not the selected one
  kBadSecondId,  // second battery ID is not the selected one
  kBadChecksum,
};
inline constexpr std::size_t kVerdictCount =
    static_cast<std::size_t>(ReplyVerdict::kBadChecksum) + 1;

// The word for a verdict in traces and counters: "accepted", "LEN", "command", "ID",
// "second ID", "checksum" (the field that failed).
const char* VerdictName(ReplyVerdict verdict);

struct ReplyCheck {
  static constexpr std::size_t kMaxCopy = 50;
  using Bytes = std::array<uint8_t, kMaxCopy>;

  ReplyVerdict verdict = ReplyVerdict::kBadLength;
  // data[k] is the frame byte at offset k + 2: [0] id, [1] LEN, [2] command, [3] id,
  // [4..23] the ten words, [24] checksum. Bytes beyond `copied` are zero.
  Bytes data{};
  std::size_t copied = 0;
  uint8_t computedSum = 0;  // valid once LEN was 23
  BatteryStatus values;     // valid when accepted
};

// The full check, with the reason of a rejection; reads only the ring.
ReplyCheck CheckStatusReply(const ReceiveRing& ring, uint8_t selectedId);

// Replaces all of `status` with the reply's values when it is accepted; a rejected
// frame leaves `status` untouched.
bool DecodeStatusReply(const ReceiveRing& ring, uint8_t selectedId, BatteryStatus& status);

}  // namespace vornel
