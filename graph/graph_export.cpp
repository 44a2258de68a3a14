#include "graph/graph_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "graph/graph_csv.h"

namespace vornel {

namespace {

std::string Cause(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Writes all of text, retrying short writes; errno of the failure, or 0.
int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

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
  std::string temp = path_ + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    r.error = Cause(path_, errno);
  } else {
    temp = name.data();
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    std::string buffer = GraphCsvHeader();
    std::string failure;  // the source's, when it throws
    if (error == 0 && source_ != nullptr) {
      try {
        source_->ForEachSample(session, fromMs, toMs, [&](const GraphSample& s) {
          if (cancel_.load(std::memory_order_relaxed)) return false;
          buffer += GraphCsvLine(s);
          ++r.records;
          if (buffer.size() >= (1U << 16)) {
            error = WriteAll(fd, buffer);
            buffer.clear();
          }
          return error == 0;
        });
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (error == 0 && failure.empty()) error = WriteAll(fd, buffer);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && failure.empty() && !cancel_.load(std::memory_order_relaxed) &&
        ::rename(temp.c_str(), path_.c_str()) != 0) {
      error = errno;
    }
    if (error != 0 || !failure.empty() || cancel_.load(std::memory_order_relaxed)) {
      ::unlink(temp.c_str());
      r.error = error != 0         ? Cause(path_, error)
                : !failure.empty() ? failure
                                   : path_ + ": cancelled";
    } else {
      r.ok = true;
    }
  }
  // The last thing the thread does; the destructor joins it before the mailbox goes.
  mailbox_->Post([this, r] {
    result_ = r;
    done_ = true;
  });
}

}  // namespace vornel
