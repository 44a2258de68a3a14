/*
 * A worker thread reads the source so that the caller of Post() and Take() does not wait for it.
 * Post() leaves the request in a single slot under the mutex, Run() empties the slot and builds
 * the view, and the mailbox carries the view back to Take(). A newer request replaces one still
 * waiting, and the generation copied into each view tells which request it answers.
 */
#include "graph/graph_fetcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "graph/graph_report.h"

namespace vornel {

GraphView ReadGraphView(GraphSource& source, const GraphRequest& r) {
  GraphView view;
  view.generation = r.generation;
  view.fromMs = r.fromMs;
  view.toMs = r.toMs;
  if (r.listSessions || (r.chosenSession == 0 && r.liveSession == 0)) {
    view.sessions = source.Sessions();
  }
  view.session = r.chosenSession != 0 ? r.chosenSession : r.liveSession;
  if (view.session == 0 && view.sessions && !view.sessions->empty()) {
    view.session = view.sessions->front().id;  // newest first
  }
  // Without any session the view still carries the list, if one was read.
  if (view.session == 0) return view;
  if (r.report) view.report = GraphSessionReport(source, view.session);
  if (r.follow) {
    const auto [first, last] = source.Span(view.session);
    if (first == 0 && last == 0) return view;
    // The end lies at least a second after the start: a single reading at 5000 gives 5000 to 6000,
    // which passes the empty-span check below.
    view.toMs = r.spanMs == 0 ? std::max(last, first + 1000) : last;
    view.fromMs = r.spanMs == 0 ? first : last - r.spanMs;
  }
  if (view.toMs <= view.fromMs) return view;
  const int width = std::max(r.pixelWidth, 1);
  view.series = source.Series(view.session, view.fromMs, view.toMs, width);
  // A span of 600000 ms over 800 pixels gives 750 ms, so bands of one bit up to 750 ms apart are
  // joined.
  view.alarms = MergeAlarmBands(source.Alarms(view.session, view.fromMs, view.toMs),
                                (view.toMs - view.fromMs) / width);
  view.silences = source.Silences(view.session, view.fromMs, view.toMs);
  std::sort(view.silences.begin(), view.silences.end(),
            [](const Silence& a, const Silence& b) { return a.fromMs < b.fromMs; });
  return view;
}

std::vector<AlarmBand> MergeAlarmBands(std::vector<AlarmBand> bands, int64_t pixelMs) {
  // Ordering by bit, then start, means each band needs comparing only with the last one kept.
  std::sort(bands.begin(), bands.end(), [](const AlarmBand& a, const AlarmBand& b) {
    return a.bit != b.bit ? a.bit < b.bit : a.fromMs < b.fromMs;
  });
  std::vector<AlarmBand> out;
  for (const AlarmBand& band : bands) {
    if (!out.empty() && out.back().bit == band.bit && band.fromMs - out.back().toMs <= pixelMs) {
      // A band may end inside the one before it: 0 to 100 followed by 20 to 50 stays 0 to 100.
      out.back().toMs = std::max(out.back().toMs, band.toMs);
    } else {
      out.push_back(band);
    }
  }
  return out;
}

GraphFetcher::GraphFetcher(std::shared_ptr<GraphSource> source)
    : source_(std::move(source)), mailbox_(std::make_shared<NotifyMailbox>()) {
  thread_ = std::thread([this] { Run(); });
}

GraphFetcher::~GraphFetcher() {
  {
    // Set under the lock, so the worker cannot miss it between testing the condition and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void GraphFetcher::Post(const GraphRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // A list of sessions asked for by a request that never started is still wanted.
    const bool list = pending_.has_value() && pending_->listSessions;
    pending_ = request;
    pending_->listSessions = pending_->listSessions || list;
  }
  cv_.notify_one();
}

std::optional<GraphView> GraphFetcher::Take() {
  mailbox_->Dispatch();
  return std::exchange(answer_, std::nullopt);
}

void GraphFetcher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || pending_.has_value(); });
    // Checked before the slot, so a request still waiting at shutdown is dropped.
    if (stop_) return;
    const GraphRequest request = *std::exchange(pending_, std::nullopt);
    // Released during the read, so Post() can replace the next request meanwhile.
    lock.unlock();
    GraphView view;
    try {
      view = ReadGraphView(*source_, request);
    } catch (const std::exception& e) {
      view = GraphView{};
      view.generation = request.generation;
      view.error = e.what();
    }
    // A later answer replaces one not yet taken. The thread is joined before the mailbox
    // goes, and the mailbox drops what was never taken: no callback outlives the fetcher.
    mailbox_->Post([this, view = std::move(view)]() mutable { answer_ = std::move(view); });
    lock.lock();
  }
}

}  // namespace vornel
