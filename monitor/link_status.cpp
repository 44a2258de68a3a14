#include "monitor/link_status.h"

#include <cmath>
#include <cstdio>

namespace vornel {

namespace {

std::string Seconds(double seconds) {
  char text[32];
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", std::floor(seconds * 10) / 10);
  } else if (seconds < 120) {
    std::snprintf(text, sizeof text, "%.0f s", std::floor(seconds));
  } else if (seconds < 7200) {
    std::snprintf(text, sizeof text, "%.0f min", std::floor(seconds / 60));
  } else {
    std::snprintf(text, sizeof text, "%.0f h", std::floor(seconds / 3600));
  }
  return text;
}

}  // namespace

bool ValuesAreStale(const LinkStatus& status) {
  const bool open = status.state == LinkState::kOpen || status.state == LinkState::kPolling;
  return !open || !status.sinceAccepted || *status.sinceAccepted >= status.staleAfter;
}

std::string LinkStateText(const LinkStatus& status) {
  std::string text;
  switch (status.state) {
    case LinkState::kClosed:
      text = "closed";
      break;
    case LinkState::kOpen:
      text = "open";
      break;
    case LinkState::kPolling:
      text =
          status.silentFor >= status.staleAfter
              ? "no valid reply for " + std::to_string(static_cast<long>(status.silentFor)) + " s"
              : "polling";
      break;
    case LinkState::kLost:
      text = "port lost";
      break;
    case LinkState::kReconnecting:
      text = "port lost, reconnecting";
      break;
    case LinkState::kWaiting:
      text = "port not there yet";
      break;
  }
  if (!status.problem.empty()) text += ": " + status.problem;
  return text;
}

std::string StatusLineText(const LinkStatus& status) {
  std::string text = status.port.empty() ? std::string("no port") : status.port;
  text += " " + status.baud + " baud, ID " + status.batteryId + " | " + LinkStateText(status);
  // Closed before any reply: nothing to count. After one, its age goes on counting.
  if (status.state != LinkState::kClosed || status.sinceAccepted) {
    text += " | last reply ";
    text += status.sinceAccepted ? Seconds(*status.sinceAccepted) + " ago" : std::string("none");
    text += " | accepted " + std::to_string(status.accepted) + ", rejected " +
            std::to_string(status.rejected);
  }
  // Silent while all is well: a loss must not go unseen, whatever the port does.
  if (status.mqttStopped) {
    text += " | MQTT stopped";
  } else if (status.mqttDropped > 0) {
    text += " | MQTT: " + std::to_string(status.mqttDropped) + " dropped";
  }
  return text;
}

}  // namespace vornel
