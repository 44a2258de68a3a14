// What happens in a session besides samples, as stored and as read back.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/status_decoder.h"

namespace vornel::history {

// Stored as integers: never renumber.
enum class EventKind : uint8_t {
  kPortOpened = 1,
  kPortClosed = 2,
  kPortLost = 3,
  kSilenceBegan = 4,
  kSilenceEnded = 5,
  kAlarmRaised = 6,   // detail: the alarm bit
  kAlarmCleared = 7,  // detail: the alarm bit
  kRejected = 8,      // detail: the ReplyVerdict; count: frames in that minute
  // The wall clock went back: ends a session at its last record and begins the next at
  // the new time, so that no session's records go back in time.
  kClockStepped = 9,
  // The session being recorded was pruned: recording goes on in a new session.
  kResumed = 10,
  // Samples that could not be written (the disk was full, the queue overflowed): from the
  // first lost to the first kept after them. detail: the samples lost.
  kGapBegan = 11,
  kGapEnded = 12,
};

// How a session ended.
enum class SessionEnd : uint8_t { kClosed, kLost };

struct StoredEvent {
  int64_t timeMs = 0;  // for kRejected: the start of the minute
  EventKind kind = EventKind::kPortOpened;
  int detail = 0;
  int64_t count = 1;
};

// "port opened", "alarm raised", ...
const char* EventKindName(EventKind kind);
// One line's worth: "alarm raised overVoltage", "rejected checksum x3 in the minute", ...
std::string DescribeEvent(const StoredEvent& event);

}  // namespace vornel::history
