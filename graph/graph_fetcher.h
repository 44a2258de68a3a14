// Reading what the graph page shows on a thread of its own, so that the window's thread
// never waits for the disk behind a GraphSource. The page posts a request; the worker
// answers the newest one (a request not yet started is replaced by a newer one) and posts
// it to the fetcher's mailbox, which makes wakeFd() readable; the page's notifier then
// takes the answer on the window's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "energy/session_report.h"
#include "graph/graph_source.h"
#include "platform/notify_mailbox.h"

namespace vornel {

struct GraphRequest {
  uint64_t generation = 0;
  int64_t chosenSession = 0;  // 0: the current session
  int64_t liveSession = 0;    // the session this window records, 0 for none
  bool follow = true;         // end at the newest reading, spanMs wide
  int64_t spanMs = 0;         // 0: the whole session (when following)
  int64_t fromMs = 0;         // the span when not following
  int64_t toMs = 0;
  int pixelWidth = 1;
  bool listSessions = false;
  bool report = false;  // the session's report too (reads every sample of it)
};

struct GraphView {
  uint64_t generation = 0;
  int64_t session = 0;  // 0: nothing to show
  int64_t fromMs = 0;
  int64_t toMs = 0;
  GraphSeries series;
  std::vector<AlarmBand> alarms;  // bands of one bit less than a pixel apart merged
  std::vector<Silence> silences;  // in time order
  std::optional<std::vector<GraphSession>> sessions;
  std::optional<energy::SessionReport> report;  // when asked for and a session is shown
  std::string error;  // the source failed; the view is empty
};

// Answers a request from the source on the calling thread.
GraphView ReadGraphView(GraphSource& source, const GraphRequest& request);

// Alarm bands of one bit less than pixelMs apart become one band.
std::vector<AlarmBand> MergeAlarmBands(std::vector<AlarmBand> bands, int64_t pixelMs);

class GraphFetcher {
 public:
  // Starts the worker; the calling thread owns it and takes the answers. Throws
  // std::system_error when no eventfd can be had.
  explicit GraphFetcher(std::shared_ptr<GraphSource> source);
  // Stops the worker after the read it is doing, if any.
  ~GraphFetcher();
  GraphFetcher(const GraphFetcher&) = delete;
  GraphFetcher& operator=(const GraphFetcher&) = delete;

  // The owner's thread, as every call below.
  void Post(const GraphRequest& request);
  // The newest answer not yet taken; runs what the worker handed back, clearing wakeFd().
  std::optional<GraphView> Take();
  // Readable while an answer waits: the mailbox's descriptor.
  int wakeFd() const { return mailbox_->fd(); }

 private:
  void Run();

  std::shared_ptr<GraphSource> source_;
  std::shared_ptr<NotifyMailbox> mailbox_;
  std::optional<GraphView> answer_;  // the owner's thread only
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<GraphRequest> pending_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vornel
