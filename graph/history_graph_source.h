// The graph page's source over a history file: the recorder's reader behind the narrow
// interface the page knows. A missing file is an empty history, not an error.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "graph/graph_source.h"

namespace vornel {

namespace history {
class HistoryReader;
}

class HistoryGraphSource final : public GraphSource {
 public:
  explicit HistoryGraphSource(std::string path);
  ~HistoryGraphSource() override;

  std::vector<GraphSession> Sessions() override;
  std::pair<int64_t, int64_t> Span(int64_t session) override;
  GraphSeries Series(int64_t session, int64_t fromMs, int64_t toMs, int pixelWidth) override;
  std::vector<AlarmBand> Alarms(int64_t session, int64_t fromMs, int64_t toMs) override;
  std::vector<Silence> Silences(int64_t session, int64_t fromMs, int64_t toMs) override;
  void ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                     const std::function<bool(const GraphSample&)>& visit) override;

 private:
  // The reader, opened on first use once the file exists; null while it does not. Called
  // with mutex_ held: the page's reading thread and an export may ask at the same time,
  // and one reader serves one thread at a time.
  history::HistoryReader* Reader();

  const std::string path_;
  std::mutex mutex_;
  std::unique_ptr<history::HistoryReader> reader_;
};

}  // namespace vornel
