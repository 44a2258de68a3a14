#include "monitor/bus_schedule.h"

#include <algorithm>

#include "protocol/frame.h"

namespace vornel {

using std::chrono::microseconds;

microseconds BusTiming::WireTime(long baud, int bytes) {
  if (baud <= 0) return microseconds{0};
  // Rounded up: a timeout a little long is harmless, one a little short cuts a reply.
  const long long bits = static_cast<long long>(bytes) * kBitsPerByte;
  return microseconds{(bits * 1000000 + baud - 1) / baud};
}

BusTiming BusTiming::ForRate(long baud) {
  BusTiming timing;
  if (baud > 0) {
    const auto threeAndAHalf = std::chrono::duration<double, std::milli>(3.5 * kBitsPerByte * 1000 / static_cast<double>(baud));
    timing.gap = std::max(kDefaultGap, std::chrono::ceil<std::chrono::milliseconds>(threeAndAHalf));
  }
  const auto onWire = WireTime(baud, static_cast<int>(kStatusRequestSize + kStatusReplySize));
  timing.replyTimeout = std::chrono::ceil<std::chrono::milliseconds>(onWire) + kReplyMargin;
  return timing;
}

void BusSchedule::SetIds(const std::vector<uint8_t>& ids, Time now) {
  std::vector<Pack> packs;
  for (const uint8_t id : ids) {
    const Pack* kept = Find(id);
    packs.push_back(kept != nullptr ? *kept : Pack{id, now});
  }
  packs_ = std::move(packs);
}

void BusSchedule::Restart(Time now) {
  for (Pack& pack : packs_) {
    pack.due = now;
    pack.misses = 0;
  }
  awaited_.reset();
  lineFreeAt_ = now;
}

BusSchedule::Pack* BusSchedule::Find(uint8_t id) {
  const auto it =
      std::find_if(packs_.begin(), packs_.end(), [id](const Pack& p) { return p.id == id; });
  return it == packs_.end() ? nullptr : &*it;
}

int BusSchedule::MissesOf(uint8_t id) const {
  for (const Pack& pack : packs_) {
    if (pack.id == id) return pack.misses;
  }
  return 0;
}

BusSchedule::Time BusSchedule::NextAsk(const Pack& pack, Time askedAt) const {
  if (timing_.period <= std::chrono::milliseconds::zero()) return Time::max();
  // The first miss may be noise; from the second on the wait doubles.
  auto wait = timing_.period;
  const auto longest = std::max(timing_.silentLongest, timing_.period);
  for (int i = 1; i < pack.misses && wait < longest; ++i) wait *= 2;
  return askedAt + std::min(wait, longest);
}

void BusSchedule::Expire(Time now) {
  if (!awaited_ || now < askedAt_ + timing_.replyTimeout) return;
  if (Pack* pack = Find(*awaited_)) {
    ++pack->misses;
    pack->due = NextAsk(*pack, askedAt_);
  }
  awaited_.reset();
  lineFreeAt_ = std::max(lineFreeAt_, askedAt_ + timing_.replyTimeout);
}

std::optional<uint8_t> BusSchedule::Take(Time now) {
  Expire(now);
  if (awaited_ || now < lineFreeAt_ || packs_.empty()) return std::nullopt;
  // The oldest turn first; equal turns in list order.
  Pack* next = &*std::min_element(packs_.begin(), packs_.end(),
                                  [](const Pack& a, const Pack& b) { return a.due < b.due; });
  if (next->due > now) return std::nullopt;
  awaited_ = next->id;
  askedAt_ = now;
  next->due = NextAsk(*next, now);
  return next->id;
}

void BusSchedule::FrameEnded(Time now, std::optional<uint8_t> answered) {
  // Only the awaited pack's own reply ends the exchange: an echo of the request, a damaged
  // frame or a late reply of another pack may come while the awaited reply is on its way.
  if (!answered) return;
  Pack* pack = Find(*answered);
  if (pack == nullptr) return;
  const bool awaited = awaited_ == answered;
  if (pack->misses > 0) {
    pack->misses = 0;
    // Back from a silence: its normal turn, counted from when it was asked.
    if (awaited) pack->due = NextAsk(*pack, askedAt_);
  }
  if (!awaited) return;
  awaited_.reset();
  lineFreeAt_ = now + timing_.gap;
}

std::optional<BusSchedule::Time> BusSchedule::NextDeadline() const {
  if (awaited_) return askedAt_ + timing_.replyTimeout;
  if (packs_.empty()) return std::nullopt;
  const auto first = std::min_element(packs_.begin(), packs_.end(),
                                      [](const Pack& a, const Pack& b) { return a.due < b.due; });
  if (first->due == Time::max()) return std::nullopt;
  return std::max(first->due, lineFreeAt_);
}

}  // namespace vornel
