#include "web/web_state.h"

#include <algorithm>

namespace vornel::web {

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::kClosed:
      return "closed";
    case LinkState::kOpen:
      return "open";
    case LinkState::kPolling:
      return "polling";
    case LinkState::kLost:
      return "lost";
    case LinkState::kReconnecting:
      return "reconnecting";
    case LinkState::kWaiting:
      return "waiting";
  }
  return "closed";
}


WebState::WebState(std::string node) : node_(std::move(node)) {}

WebState::Pack* WebState::Find(uint8_t id) {
  const auto it = std::lower_bound(packs_.begin(), packs_.end(), id,
                                   [](const Pack& p, uint8_t key) { return p.view.id < key; });
  return it != packs_.end() && it->view.id == id ? &*it : nullptr;
}

void WebState::Changed() {
  ++version_;
  changed_.notify_all();
}

void WebState::SetPacks(const std::vector<uint8_t>& ids) {
  std::vector<uint8_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::lock_guard lock(mutex_);
  if (std::equal(sorted.begin(), sorted.end(), packs_.begin(), packs_.end(),
                 [](uint8_t id, const Pack& p) { return p.view.id == id; })) {
    return;
  }
  std::vector<Pack> next;
  next.reserve(sorted.size());
  for (const uint8_t id : sorted) {
    if (Pack* old = Find(id)) {
      next.push_back(std::move(*old));
    } else {
      next.push_back({});
      next.back().view.id = id;
    }
  }
  packs_ = std::move(next);
  Changed();
}

void WebState::Accepted(uint8_t id, const BatteryStatus& values, int64_t wallMs,
                        std::optional<energy::EnergyTotals> energy) {
  const std::lock_guard lock(mutex_);
  Pack* pack = Find(id);
  if (pack == nullptr) return;  // a pack no longer polled
  pack->view.seen = true;
  pack->view.stale = false;
  pack->view.values = values;
  pack->view.lastReplyMs = wallMs;
  if (energy) pack->view.energy = energy;
  ++pack->view.version;
  pack->graph.push_back({wallMs, values.voltage, values.current});
  const int64_t oldest =
      wallMs - std::chrono::duration_cast<std::chrono::milliseconds>(kGraphSpan).count();
  while (!pack->graph.empty() && pack->graph.front().ms < oldest) pack->graph.pop_front();
  Changed();
}

void WebState::Silent(uint8_t id) {
  const std::lock_guard lock(mutex_);
  Pack* pack = Find(id);
  if (pack == nullptr || pack->view.stale) return;
  pack->view.stale = true;
  ++pack->view.version;
  Changed();
}

void WebState::AllStale() {
  const std::lock_guard lock(mutex_);
  bool any = false;
  for (Pack& pack : packs_) {
    if (pack.view.stale) continue;
    pack.view.stale = true;
    ++pack.view.version;
    any = true;
  }
  if (any) Changed();
}

void WebState::SetLink(const LinkView& link) {
  const std::lock_guard lock(mutex_);
  if (link == link_) return;
  link_ = link;
  ++linkVersion_;
  Changed();
}

Snapshot WebState::Take() const {
  const std::lock_guard lock(mutex_);
  Snapshot snapshot;
  snapshot.version = version_;
  snapshot.linkVersion = linkVersion_;
  snapshot.node = node_;
  snapshot.link = link_;
  snapshot.packs.reserve(packs_.size());
  for (const Pack& pack : packs_) snapshot.packs.push_back(pack.view);
  return snapshot;
}

std::vector<GraphPoint> WebState::Graph(uint8_t id, int64_t sinceMs) const {
  const std::lock_guard lock(mutex_);
  std::vector<GraphPoint> points;
  const auto it = std::find_if(packs_.begin(), packs_.end(),
                               [id](const Pack& p) { return p.view.id == id; });
  if (it == packs_.end()) return points;
  for (const GraphPoint& point : it->graph) {
    if (point.ms > sinceMs) points.push_back(point);
  }
  return points;
}

std::vector<std::pair<uint8_t, std::vector<GraphPoint>>> WebState::Graphs() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<uint8_t, std::vector<GraphPoint>>> graphs;
  graphs.reserve(packs_.size());
  for (const Pack& pack : packs_) {
    graphs.emplace_back(pack.view.id,
                        std::vector<GraphPoint>(pack.graph.begin(), pack.graph.end()));
  }
  return graphs;
}

uint64_t WebState::version() const {
  const std::lock_guard lock(mutex_);
  return version_;
}

uint64_t WebState::WaitChange(uint64_t seen, std::chrono::milliseconds limit,
                              const std::atomic<bool>* stop) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return version_ != seen || (stop != nullptr && *stop); });
  return version_;
}

void WebState::Wake() const {
  const std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace vornel::web
