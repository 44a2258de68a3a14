#include "protocol/status_decoder.h"

#include <algorithm>
#include <cstring>

namespace vornel {

const char* VerdictName(ReplyVerdict verdict) {
  switch (verdict) {
    case ReplyVerdict::kAccepted:
      return "accepted";
    case ReplyVerdict::kBadLength:
      return "LEN";
    case ReplyVerdict::kBadCommand:
      return "command";
    case ReplyVerdict::kBadId:
      return "ID";
    case ReplyVerdict::kBadSecondId:
      return "second ID";
    case ReplyVerdict::kBadChecksum:
      return "checksum";
  }
  return "?";
}

namespace {

constexpr uint16_t kLast = ReceiveRing::kSize - 1;

uint16_t Next(uint16_t pos) {
  return pos == kLast ? 0 : static_cast<uint16_t>(pos + 1);
}
uint16_t Prev(uint16_t pos) {
  return pos == 0 ? kLast : static_cast<uint16_t>(pos - 1);
}

uint16_t Word(const ReplyCheck::Bytes& data, std::size_t k) {
  return static_cast<uint16_t>((data[4 + 2 * k] << 8) | data[5 + 2 * k]);
}

}  // namespace

ReplyCheck CheckStatusReply(const ReceiveRing& ring, uint8_t selectedId) {
  ReplyCheck check;
  const auto& bytes = ring.bytes();
  // Copy from just after the start marker's FA up to, not including, the end marker's
  // AF, at most 50 bytes. The stop test follows each copy, so a stop right at the read
  // position means a full turn of the ring, not an empty copy.
  const uint16_t from = Next(ring.startMark());
  const uint16_t stop = Prev(ring.endMark());
  std::size_t span = (stop + ReceiveRing::kSize - from) % ReceiveRing::kSize;
  if (span == 0) span = ReceiveRing::kSize;
  check.copied = std::min(span, ReplyCheck::kMaxCopy);
  const std::size_t first = std::min<std::size_t>(check.copied, ReceiveRing::kSize - from);
  std::memcpy(check.data.data(), bytes.data() + from, first);
  std::memcpy(check.data.data() + first, bytes.data(), check.copied - first);

  const auto& d = check.data;
  if (d[1] != kStatusReplyLen) {
    check.verdict = ReplyVerdict::kBadLength;
    return check;
  }
  // LEN is 23 from here on, so the sum covers data[0..23] and stays inside the copy.
  check.computedSum = Checksum(std::span(d).first(kStatusReplyLen + 1));
  if (d[2] != CMD_STATUS_REPLY) {
    check.verdict = ReplyVerdict::kBadCommand;
  } else if (d[0] != selectedId) {
    check.verdict = ReplyVerdict::kBadId;
  } else if (d[3] != selectedId) {
    check.verdict = ReplyVerdict::kBadSecondId;
  } else if (check.computedSum != d[kStatusReplyLen + 1]) {
    check.verdict = ReplyVerdict::kBadChecksum;
  } else {
    check.verdict = ReplyVerdict::kAccepted;
    BatteryStatus& v = check.values;
    v.voltage = Word(d, 0);
    v.current = static_cast<int16_t>(Word(d, 1));
    v.soc = Word(d, 2);
    v.stateWord = Word(d, 3);
    v.chargeMinutes = Word(d, 4);
    v.dischargeMinutes = Word(d, 5);
    v.temperature = static_cast<int16_t>(Word(d, 6));
    v.soh = Word(d, 7);
    v.remainCapacity = Word(d, 8);
    v.remainEnergy = Word(d, 9);
  }
  return check;
}

bool DecodeStatusReply(const ReceiveRing& ring, uint8_t selectedId, BatteryStatus& status) {
  const ReplyCheck check = CheckStatusReply(ring, selectedId);
  if (check.verdict != ReplyVerdict::kAccepted) return false;
  status = check.values;
  return true;
}

}  // namespace vornel
