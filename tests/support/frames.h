// Frames as the tests put them on the line.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/frame.h"

namespace vornel::test {

// A well-formed status reply; sumOffset is added to its checksum to spoil it.
inline std::vector<uint8_t> Reply(uint8_t id, const BatteryStatus& status, int sumOffset = 0) {
  StatusReply reply = BuildStatusReply(id, status);
  reply[kReplyChecksumOffset] = static_cast<uint8_t>(reply[kReplyChecksumOffset] + sumOffset);
  return {reply.begin(), reply.end()};
}

inline std::vector<uint8_t> Request(uint8_t id) {
  const StatusRequest request = BuildStatusRequest(id);
  return {request.begin(), request.end()};
}

}  // namespace vornel::test
