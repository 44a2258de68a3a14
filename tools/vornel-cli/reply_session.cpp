/*
 * Turns frame ends and silences from the receive path into counters first and callbacks second,
 * the records carrying the values held in status_.
 */
#include "tools/vornel-cli/reply_session.h"

namespace vornel::cli {

ReplySession::ReplySession(uint8_t batteryId, long countLimit)
    : batteryId_(batteryId), countLimit_(countLimit) {}

bool ReplySession::FrameEnd(const Stamp& when) {
  const ReplyCheck check = path_.CheckFrame(batteryId_);
  stats_.FrameEnd(check.verdict, when.mono);
  if (onFrame) onFrame(check);
  if (check.verdict == ReplyVerdict::kAccepted && onRecord) {
    onRecord(StatusRecord{when.wall, status_, false});
  }
  // Asked after the counters have moved, so the very reply that reaches the limit returns false.
  return !done();
}

void ReplySession::StaleTick(const Stamp& when) {
  if (!path_.StaleTick()) return;
  stats_.Silence();
  if (onRecord) onRecord(StatusRecord{when.wall, status_, true});
}

}  // namespace vornel::cli
