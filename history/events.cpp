/*
 * Turns events into English: EventKindName holds one fixed phrase per kind, and DescribeEvent
 * begins with that phrase and appends the detail or count for the kinds that carry one.
 */
#include "history/events.h"

#include "protocol/battery_status.h"

namespace vornel::history {

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kPortOpened:
      return "port opened";
    case EventKind::kPortClosed:
      return "port closed";
    case EventKind::kPortLost:
      return "port lost";
    case EventKind::kSilenceBegan:
      return "silence began";
    case EventKind::kSilenceEnded:
      return "silence ended";
    case EventKind::kAlarmRaised:
      return "alarm raised";
    case EventKind::kAlarmCleared:
      return "alarm cleared";
    case EventKind::kRejected:
      return "rejected";
    case EventKind::kClockStepped:
      return "clock stepped back";
    case EventKind::kResumed:
      return "recording resumed";
    case EventKind::kGapBegan:
      return "gap began";
    case EventKind::kGapEnded:
      return "gap ended";
  }
  // Reached for a value outside the enum, which a cast from a stored integer can give. The switch
  // has no default, so a compiler can warn when a new kind lacks its phrase.
  return "unknown event";
}

std::string DescribeEvent(const StoredEvent& event) {
  std::string text = EventKindName(event.kind);
  switch (event.kind) {
    case EventKind::kAlarmRaised:
    case EventKind::kAlarmCleared:
      text += ' ';
      // The check guards the index into kAlarmKeys: a detail of -1 reads "bit -1" instead of
      // reaching outside the table.
      if (event.detail >= 0 && event.detail < kAlarmCount) {
        text += kAlarmKeys[static_cast<std::size_t>(event.detail)];
      } else {
        text += "bit " + std::to_string(event.detail);
      }
      break;
    case EventKind::kRejected:
      text += ' ';
      text += VerdictName(static_cast<ReplyVerdict>(event.detail));
      text += " x" + std::to_string(event.count) + " in the minute";
      break;
    case EventKind::kGapBegan:
      text += ": " + std::to_string(event.detail) + (event.detail == 1 ? " sample" : " samples") +
              " not written";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace vornel::history
