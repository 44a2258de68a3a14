#include "outlets/web_sink.h"

#include "monitor/monitor.h"

namespace vornel::web {

WebSink::WebSink(std::string node, ServerLimits limits)
    : state_(std::move(node)), server_(state_, limits) {}

WebSink::~WebSink() {
  server_.Stop();
}

std::string WebSink::Start(const HttpOptions& options) {
  return server_.Start(options.address, options.port);
}

void WebSink::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  if (!packsKnown_ || event.kind == MonitorEventKind::kPacksChanged ||
      event.kind == MonitorEventKind::kOpened) {
    state_.SetPacks(monitor.ids());
    packsKnown_ = true;
  }
  switch (event.kind) {
    case MonitorEventKind::kReplyAccepted:
      if (event.values != nullptr) {
        std::optional<energy::EnergyTotals> energy;
        if (packEnergy) energy = packEnergy(event.id);
        state_.Accepted(event.id, *event.values, EpochMs(event.when.wall), energy);
      }
      break;
    case MonitorEventKind::kPackSilent:
      state_.Silent(event.id);
      break;
    case MonitorEventKind::kOpenFailed:
    case MonitorEventKind::kWaiting:
    case MonitorEventKind::kPortLost:
    case MonitorEventKind::kClosed:
      state_.AllStale();
      break;
    default:
      break;
  }
  const LinkStats& stats = monitor.stats();
  LinkView link;
  link.port = monitor.port();
  link.state = monitor.state();
  link.requests = static_cast<uint64_t>(stats.requests());
  link.accepted = static_cast<uint64_t>(stats.accepted());
  for (std::size_t v = 1; v < kVerdictCount; ++v) {
    link.byVerdict[v] = static_cast<uint64_t>(stats.rejected(static_cast<ReplyVerdict>(v)));
  }
  link.silences = static_cast<uint64_t>(stats.silences());
  link.writeFailures = static_cast<uint64_t>(stats.failedWrites());
  link.queueDroppedBytes = stats.queueDropped();
  if (outletCounters) link.outlets = outletCounters();
  state_.SetLink(link);
}

}  // namespace vornel::web
