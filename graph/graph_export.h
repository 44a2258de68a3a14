// Writing the readings of a span to a csv file on a thread of its own, so that the window
// never waits for the disk. The file appears whole or not at all: the lines go to a
// temporary file beside it, which replaces the named file only once everything is written.
// The outcome comes back through the export's mailbox: doneFd() turns readable when it
// is there, and Done() on the owner's thread takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "graph/graph_source.h"
#include "platform/notify_mailbox.h"

namespace vornel {

class GraphExport {
 public:
  struct Result {
    bool ok = false;
    uint64_t records = 0;
    std::string error;  // what failed and why, when not ok
  };

  // Starts writing at once; the calling thread owns the export. The source must allow
  // ForEachSample from another thread. Throws std::system_error when no eventfd can be had.
  GraphExport(std::shared_ptr<GraphSource> source, int64_t session, int64_t fromMs, int64_t toMs,
              std::string path);
  // Stops a run that has not finished (the named file is then left as it was) and waits
  // for the thread, which stops within one chunk of the source.
  ~GraphExport();

  GraphExport(const GraphExport&) = delete;
  GraphExport& operator=(const GraphExport&) = delete;

  // The owner's thread, as the two calls below: takes what the writer handed back; true
  // once the run has finished.
  bool Done();
  // Meaningful once Done().
  Result result() const { return result_; }
  // Readable once the outcome waits, until Done() takes it.
  int doneFd() const { return mailbox_->fd(); }

 private:
  void Run(int64_t session, int64_t fromMs, int64_t toMs);

  std::shared_ptr<GraphSource> source_;
  std::string path_;
  std::shared_ptr<NotifyMailbox> mailbox_;
  std::atomic<bool> cancel_{false};
  bool done_ = false;  // the owner's thread only, as result_
  Result result_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vornel
