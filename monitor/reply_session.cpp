#include "monitor/reply_session.h"

#include <algorithm>
#include <cmath>

namespace vornel {

ReplySession::ReplySession(std::vector<uint8_t> ids, long countLimit) : countLimit_(countLimit) {
  SetIds(ids);
}

void ReplySession::SetIds(const std::vector<uint8_t>& ids) {
  std::vector<Pack> packs;
  for (const uint8_t id : ids) {
    const Pack* kept = Find(id);
    packs.push_back(kept != nullptr ? *kept : Pack{id, std::nullopt, false});
  }
  packs_ = std::move(packs);
  ids_ = ids;
  // Until the owner says otherwise, one request per default period, to each pack in turn.
  if (!expectedGiven_) expected_ = kPollPeriod * static_cast<long>(std::max<size_t>(ids_.size(), 1));
}

void ReplySession::SetExpectedRefresh(std::chrono::milliseconds period) {
  expected_ = std::max(period, std::chrono::milliseconds{1});
  expectedGiven_ = true;
}

ReplySession::Pack* ReplySession::Find(uint8_t id) {
  for (Pack& p : packs_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::chrono::milliseconds ReplySession::RefreshPeriod(uint8_t id) const {
  if (stats_.RefreshCount(id) < kMeasuredAfter) return expected_;
  return std::chrono::milliseconds{std::llround(*stats_.MedianRefreshMs(id))};
}

std::chrono::milliseconds ReplySession::SilenceLimit(uint8_t id) const {
  return std::max(kSilentPeriods * RefreshPeriod(id), kMinSilence);
}

bool ReplySession::FrameEnd(const Stamp& when) {
  if (onFrameEnd) onFrameEnd();
  // The ID the frame carries picks the pack; a frame from none of ours is checked
  // against the first, which refuses it for its ID.
  const ReceiveRing& ring = path_.ring();
  const uint8_t carried = ring.bytes()[(ring.startMark() + 1) % ReceiveRing::kSize];
  Pack* pack = Find(carried);
  if (pack == nullptr) pack = &packs_.front();
  const ReplyCheck check = path_.CheckFrame(pack->id);
  stats_.FrameEnd(check.verdict, when.mono);
  if (onFrame) onFrame(check, pack->id);
  if (check.verdict == ReplyVerdict::kAccepted) {
    pack->lastReply = when.mono;
    stats_.PackReplied(pack->id, when.mono);
    if (pack->stale) {
      pack->stale = false;
      if (onBack) onBack(pack->id);
    }
    if (onRecord) onRecord(StatusRecord{when.wall, status_, false, pack->id});
  }
  return !done();
}

void ReplySession::StaleTick(const Stamp& when) {
  if (packs_.size() == 1) {
    // Ticks up to the limit, rounded up: never stale before it.
    const auto limit = SilenceLimit(packs_.front().id);
    const auto ticks = (limit.count() + StalenessCount::kTickMs - 1) / StalenessCount::kTickMs;
    path_.SetStaleAtTick(static_cast<uint16_t>(std::min<long long>(ticks, 0x7FFF)));
    if (!path_.StaleTick()) return;
    stats_.Silence();
    packs_.front().stale = true;
    if (onRecord) onRecord(StatusRecord{when.wall, status_, true, packs_.front().id});
    return;
  }
  for (Pack& pack : packs_) {
    if (!pack.lastReply) pack.lastReply = when.mono;  // the silence counts from the start
    if (pack.stale || when.mono - *pack.lastReply < SilenceLimit(pack.id)) continue;
    pack.stale = true;
    stats_.Silence();
    if (onRecord) onRecord(StatusRecord{when.wall, BatteryStatus{}, true, pack.id});
  }
}

}  // namespace vornel
