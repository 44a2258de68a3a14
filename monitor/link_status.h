// The status line's words: where the window is connected, how the link is doing and how
// fresh the shown values are. Plain C++, so that the wording is tested without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/staleness.h"

namespace vornel {

enum class LinkState {
  kClosed,        // no port open (after CLOSE, at start, or after a failed OPEN)
  kOpen,          // open, not polling
  kPolling,       // open and polling
  kLost,          // the open port went away; nothing is being waited for
  kReconnecting,  // the open port went away; waiting for the same device to come back
  kWaiting,       // the chosen port is not there yet; waiting for it to appear
};

// No accepted reply for this long, at the default period: the shown values are not live,
// whatever else arrives (echoes of our own requests, damaged frames, other packs' replies).
inline constexpr double kStaleAfterSeconds = std::chrono::duration<double>(kStaleAfter).count();

struct LinkStatus {
  std::string port;       // the chosen port name
  std::string baud;       // the chosen rate text
  std::string batteryId;  // the chosen ID text
  LinkState state = LinkState::kClosed;
  // Seconds since the last accepted reply; nullopt when none came since OPEN.
  std::optional<double> sinceAccepted;
  // Seconds the poll cycle has gone without an accepted reply (from START or the last
  // accepted reply, whichever is later); meaningful while polling.
  double silentFor = 0;
  // Past this many seconds without an accepted reply the values are not live: about two
  // at the default period, three of the pack's refresh periods at a slower one.
  double staleAfter = kStaleAfterSeconds;
  uint64_t accepted = 0;  // accepted replies since OPEN
  uint64_t rejected = 0;  // frames refused since OPEN (echoes, damaged, other IDs)
  std::string problem;    // why OPEN failed or what was lost, or ""
  // Publishing, when on: state messages dropped, and whether it stopped for good.
  uint64_t mqttDropped = 0;
  bool mqttStopped = false;
};


// Also stale whenever no port is open: nothing is being read.
bool ValuesAreStale(const LinkStatus& status);

// One line: "SIM1 19200 baud, ID 60 | polling | last reply 0.4 s ago | accepted 12,
// rejected 3", and "| MQTT: 5 dropped" or "| MQTT stopped" only when publishing lost
// something.
std::string StatusLineText(const LinkStatus& status);
// The state alone, as a screen reader's value: "polling", "no valid reply for 3 s".
std::string LinkStateText(const LinkStatus& status);

}  // namespace vornel
