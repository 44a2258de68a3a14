#include "tools/vornel-cli/reply_session.h"

namespace vornel::cli {

ReplySession::ReplySession(uint8_t batteryId, long countLimit)
    : batteryId_(batteryId), countLimit_(countLimit) {}

void ReplySession::Feed(std::span<const uint8_t> bytes, const Stamp& when) {
  for (uint8_t byte : bytes) {
    if (done()) return;
    if (ring_.Store(byte)) FrameEnd(when);
  }
}

void ReplySession::FrameEnd(const Stamp& when) {
  const ReplyCheck check = CheckStatusReply(ring_, batteryId_);
  stats_.FrameEnd(check.verdict, when.mono);
  if (onFrame) onFrame(check);
  if (check.verdict == ReplyVerdict::kAccepted) {
    status_ = check.values;
    if (onRecord) onRecord(StatusRecord{when.wall, status_, false});
  }
  staleness_.FrameEnd();
}

void ReplySession::StaleTick(const Stamp& when) {
  if (!staleness_.Tick()) return;
  status_ = BatteryStatus{};
  stats_.Silence();
  if (onRecord) onRecord(StatusRecord{when.wall, status_, true});
}

}  // namespace vornel::cli
