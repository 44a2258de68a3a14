/*
 * Turns ended frames into shown values, and silence into zeroed ones.
 */
#include "monitor/receive_path.h"

namespace vornel {

ReplyCheck ReceivePath::CheckFrame(uint8_t batteryId) {
  ReplyCheck check = CheckStatusReply(ring_, batteryId);
  if (check.verdict == ReplyVerdict::kAccepted) status_ = check.values;
  staleness_.FrameEnd();
  return check;
}

bool ReceivePath::StaleTick() {
  if (!staleness_.Tick()) return false;
  // Clears the caller's own record, since status_ is a reference.
  status_ = BatteryStatus{};
  return true;
}

}  // namespace vornel
