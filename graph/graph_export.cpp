/*
 * The constructor starts a thread that gathers the source's readings as csv text and passes it to
 * a ReplacingFile in blocks. The destructor reaches that thread only through the atomic cancel
 * flag. The result comes back as a posted callback that runs inside Done(), so result_ and done_
 * need no lock.
 */
#include "graph/graph_export.h"

#include <exception>

#include "graph/graph_csv.h"
#include "graph/replacing_file.h"

namespace vornel {

GraphExport::GraphExport(std::shared_ptr<GraphSource> source, int64_t session, int64_t fromMs,
                         int64_t toMs, std::string path)
    : source_(std::move(source)),
      path_(std::move(path)),
      mailbox_(std::make_shared<NotifyMailbox>()),
      thread_([this, session, fromMs, toMs] { Run(session, fromMs, toMs); }) {}

GraphExport::~GraphExport() {
  cancel_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

bool GraphExport::Done() {
  mailbox_->Dispatch();
  return done_;
}

void GraphExport::Run(int64_t session, int64_t fromMs, int64_t toMs) {
  Result r;
  ReplacingFile file(path_);
  std::string buffer = GraphCsvHeader();
  std::string failure;  // the source's, when it throws
  // A null source skips the walk but can still succeed, with a file that holds just the header.
  if (file.error().empty() && source_ != nullptr) {
    try {
      source_->ForEachSample(session, fromMs, toMs, [&](const GraphSample& s) {
        if (cancel_.load(std::memory_order_relaxed)) return false;
        buffer += GraphCsvLine(s);
        ++r.records;
        // Lines gather until the buffer reaches 65536 bytes; what remains after the walk is
        // written before the commit.
        if (buffer.size() < (1U << 16)) return true;
        const bool written = file.Write(buffer);
        buffer.clear();
        return written;
      });
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // Read once, so a cancel arriving after this no longer stops the commit.
  const bool cancelled = cancel_.load(std::memory_order_relaxed);
  if (failure.empty() && !cancelled && file.Write(buffer) && file.Commit()) {
    r.ok = true;
  } else {
    // Without Commit() the file removes what it wrote.
    r.error = !file.error().empty() ? file.error()
              : !failure.empty()    ? failure
                                    : path_ + ": cancelled";
  }
  // The last thing the thread does; the destructor joins it before the mailbox goes.
  mailbox_->Post([this, r] {
    result_ = r;
    done_ = true;
  });
}

}  // namespace vornel
