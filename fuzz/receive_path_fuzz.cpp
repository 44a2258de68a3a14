// Feeds an arbitrary byte stream through the receive path the programs run (ring,
// frame ends, reply check), in batches whose sizes the input chooses, and checks the
// decoder's promises at every frame end for every battery ID:
//   - it never reads or writes outside the ring or its copy (the sanitizers watch);
//   - the copy holds 1 to 50 bytes, and nothing beyond them;
//   - an accepted frame passed every check, and only an accepted frame changes the values.
//
// Input layout: repeated [n][n bytes], where n is one byte; a short tail is fed as is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "monitor/receive_path.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckFrameEnd(const vornel::ReceiveRing& ring) {
  for (int id = 0; id < 256; ++id) {
    const auto selected = static_cast<uint8_t>(id);
    const vornel::ReplyCheck check = vornel::CheckStatusReply(ring, selected);
    Require(check.copied >= 1 && check.copied <= vornel::ReplyCheck::kMaxCopy);
    for (std::size_t i = check.copied; i < check.data.size(); ++i) Require(check.data[i] == 0);

    vornel::BatteryStatus status;
    status.soc = 0xBEEF;  // a marker that only an accepted reply may overwrite
    const bool accepted = vornel::DecodeStatusReply(ring, selected, status);
    Require(accepted == (check.verdict == vornel::ReplyVerdict::kAccepted));
    if (!accepted) {
      Require(status.soc == 0xBEEF);
      continue;
    }
    const auto& d = check.data;
    Require(d[1] == vornel::kStatusReplyLen && d[2] == vornel::CMD_STATUS_REPLY);
    Require(d[0] == selected && d[3] == selected);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 24; ++i) sum += d[i];
    Require(static_cast<uint8_t>(sum) == d[24]);
    Require(status == check.values);
    Require(status.soc == static_cast<uint16_t>((d[8] << 8) | d[9]));
  }
}

// The path's own check for the pack the programs poll by default: only an accepted
// reply changes the shown values, and it sets them to the reply's.
void CheckPathVerdict(vornel::ReceivePath& path) {
  const vornel::BatteryStatus before = path.status();
  const vornel::ReplyCheck check = path.CheckFrame(0x60);
  if (check.verdict == vornel::ReplyVerdict::kAccepted) {
    Require(path.status() == check.values);
  } else {
    Require(path.status() == before);
  }
  Require(path.staleTicks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornel::BatteryStatus status;
  vornel::ReceivePath path(status);
  const vornel::ReceiveRing& ring = path.ring();
  std::span<const uint8_t> input(data, size);
  while (!input.empty()) {
    const std::size_t n = std::min<std::size_t>(input[0], input.size() - 1);
    const auto batch = input.subspan(1, n);
    input = input.subspan(1 + n);
    path.Store(batch, [&] {
      CheckFrameEnd(ring);
      CheckPathVerdict(path);
      return true;
    });
    if (!batch.empty()) {
      Require(ring.writePos() < vornel::ReceiveRing::kSize);
      Require(ring.startMark() < vornel::ReceiveRing::kSize);
      Require(ring.endMark() < vornel::ReceiveRing::kSize);
      Require((ring.prevPos() + 1) % vornel::ReceiveRing::kSize == ring.writePos());
    }
  }
  return 0;
}
