/*
 * Assembles the bytes sent for one answered request and cuts them up if asked. Shape puts echo,
 * garbage and reply on one line in that order, and splitting comes last, so a cut can fall in any
 * of them. Which faults strike decides how many random draws are made, so a seed repeats only with
 * the same fault options.
 */
#include "tools/vornel-sim/reply_shaper.h"

#include <algorithm>

namespace vornel::sim {

namespace {

void AddFault(std::string& faults, const char* name) {
  if (!faults.empty()) faults += ',';
  faults += name;
}

}  // namespace

ShapedReply ReplyShaper::Shape(uint8_t batteryId, const StatusRequest& request,
                               const BatteryStatus& status) {
  // Counted before the first Strikes call, so that with N = 3 requests 3, 6 and 9 are hit.
  ++count_;
  ShapedReply out;
  std::vector<uint8_t> line;

  if (Strikes(faults_.echoEvery)) {
    line.insert(line.end(), request.begin(), request.end());
    AddFault(out.faults, "echo");
  }
  if (Strikes(faults_.garbageEvery)) {
    const unsigned n = 1 + Below(12);
    for (unsigned i = 0; i < n; ++i) {
      // Draws from 255 values and shifts those from the marker lead upwards by one, which skips
      // the lead itself.
      auto byte = static_cast<uint8_t>(Below(255));
      line.push_back(byte >= kMarkerLead ? static_cast<uint8_t>(byte + 1) : byte);
    }
    AddFault(out.faults, "garbage");
  }

  uint8_t replyId = batteryId;
  if (Strikes(faults_.wrongIdEvery)) {
    // The cast wraps, so ID FF is answered as 00.
    replyId = static_cast<uint8_t>(batteryId + 1);
    AddFault(out.faults, "wrong-id");
  }
  StatusReply reply = BuildStatusReply(replyId, status);
  if (Strikes(faults_.badChecksumEvery)) {
    ++reply[kReplyChecksumOffset];
    AddFault(out.faults, "bad-checksum");
  }
  line.insert(line.end(), reply.begin(), reply.end());

  if (!Strikes(faults_.splitEvery)) {
    out.pieces.push_back({std::chrono::milliseconds{0}, std::move(line)});
    return out;
  }
  AddFault(out.faults, "split");
  // Distinct cut points, so that no piece is empty.
  const std::size_t pieces = 2 + Below(kMaxPieces - 1);
  std::vector<std::size_t> cuts;
  // Repeated cuts are drawn again, so the line needs at least five bytes to offer four distinct
  // cuts.
  while (cuts.size() < pieces - 1) {
    const std::size_t cut = 1 + Below(static_cast<unsigned>(line.size() - 1));
    if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(line.size());
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Later pauses are 5 + (0 to 35), so 5 to 40 ms.
    const auto pause =
        from == 0
            ? std::chrono::milliseconds{0}
            : std::chrono::milliseconds{5 + Below(static_cast<unsigned>(kMaxPause.count()) - 4)};
    out.pieces.push_back({pause, std::vector<uint8_t>(line.begin() + static_cast<long>(from),
                                                      line.begin() + static_cast<long>(cut))});
    from = cut;
  }
  return out;
}

}  // namespace vornel::sim
