// Writing the readings of a span to a csv file on a thread of its own, so that the window
// never waits for the disk. The file appears whole or not at all: the lines go to a
// temporary file beside it, which replaces the named file only once everything is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "views/graph_source.h"

namespace vornel {

class GraphExport {
 public:
  struct Result {
    bool ok = false;
    uint64_t records = 0;
    std::string error;  // what failed and why, when not ok
  };

  // Starts writing at once. The source must allow ForEachSample from another thread.
  GraphExport(std::shared_ptr<GraphSource> source, int64_t session, int64_t fromMs, int64_t toMs,
              std::string path);
  // Stops a run that has not finished (the named file is then left as it was) and waits
  // for the thread, which stops within one chunk of the source.
  ~GraphExport();

  GraphExport(const GraphExport&) = delete;
  GraphExport& operator=(const GraphExport&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Meaningful once Done().
  Result result() const;

 private:
  void Run(int64_t session, int64_t fromMs, int64_t toMs);

  std::shared_ptr<GraphSource> source_;
  std::string path_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  Result result_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vornel
