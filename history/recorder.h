// Records what a monitor sees into a history file, on a writer thread of its own.
//
// The caller (the window's thread, vornel-cli's poll loop) only queues: every call below
// takes a mutex for a moment and never touches the disk. The writer thread opens the
// file, then about once a second commits everything queued in one transaction: samples,
// events, the per-minute and per-hour roll-ups and the rejection counts. When another
// process holds the file's write lock, the writer waits a bounded time and keeps the
// batch for its next try. When the queue is full, what does not fit is counted as
// dropped, never waited for; the lane's session then gets a gap from the first item
// dropped to the next one kept.
//
// A full disk (or a file size limit or quota reached) pauses recording: it is reported
// once, naming the file and the cause, and error() tells it while it lasts. The writer
// keeps what fits in the queue and tries the commit again every `fullRetryInterval`; once
// one succeeds it goes on in the same sessions, reports once that it records again and
// how many samples were lost, and the gaps mark where.
//
// A file that cannot be used (folder not writable, not a database, newer schema, I/O
// error), or anything else that goes wrong on the writer thread, is reported once,
// naming the file and the cause: through error() and failed() for an owner that looks,
// `onError` on the writer thread, and `onPostedError` on the owner's own thread through
// `errorMailbox`. Recording then stops and every later call is a no-op.
//
// Rules that live here, in one place:
// - samples are accepted replies only: the zeros shown after a silence are never
//   recorded; a silence is an event;
// - alarm raised and cleared events come from consecutive samples' alarm bits;
// - a sample after a silence ends that silence;
// - rejected frames are summed per minute and reason.
//
// A recorder keeps one session per lane at a time, all in one file through one writer:
// the window records on lane 0, vornel-cli one lane per pack on its bus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "history/events.h"
#include "protocol/energy_totals.h"
#include "platform/notify_mailbox.h"
#include "protocol/battery_status.h"
#include "protocol/status_decoder.h"

namespace vornel::history {

class SqliteError;

struct SessionInfo {
  int64_t startMs = 0;  // ms since the epoch, UTC
  std::string port;     // as the operator chose it
  std::string baud;     // a text of the line-rate table
  uint8_t batteryId = 0;
  std::string program;  // "vornel", "vornel-cli", ...
};

struct RecorderOptions {
  // Items the caller may queue before the writer has taken them (about two hours of
  // polling); the writer holds as many again while another process has the lock.
  std::size_t queueCapacity = 1 << 14;
  std::chrono::milliseconds commitInterval{1000};
  // Called once, on the writer thread, with a message naming the file and the cause.
  // Must not block, and runs on the writer thread: an owner that wants the failure on its
  // own thread sets the two fields below instead.
  std::function<void(const std::string&)> onError;
  // When both are set, the failure is posted to `errorMailbox` (a mailbox of the owner's
  // thread, whose fd the owner watches) and `onPostedError` runs with the message at the
  // owner's Dispatch, once. A mailbox detached by then drops it; failed() and error()
  // still tell.
  std::shared_ptr<NotifyMailbox> errorMailbox;
  std::function<void(const std::string&)> onPostedError;
  // While the disk is full: the pause between tries.
  std::chrono::milliseconds fullRetryInterval{5000};
  // Called once per pause, when a commit succeeds again, with a message naming the file
  // and the samples lost: `onResumed` on the writer thread, `onPostedResumed` through
  // `errorMailbox` as the error is. A pause is reported through onError/onPostedError.
  std::function<void(const std::string&)> onResumed;
  std::function<void(const std::string&)> onPostedResumed;
};

struct RecorderStats {
  uint64_t committedSamples = 0;  // samples on the disk
  uint64_t dropped = 0;           // items refused because the queue was full
  uint64_t busyRetries = 0;       // batches kept because another process held the lock
  uint64_t unwritten = 0;         // samples still queued when Close gave up on the lock
  uint64_t refusedSamples = 0;    // the samples among the items refused by a full queue
};

class Recorder {
 public:
  // Starts the writer thread, which opens (and if needed creates) the file; returns at
  // once. A failure to open is reported like any other. SIGXFSZ is ignored from then on,
  // so that a file size limit is reported as a full disk is.
  Recorder(std::string path, RecorderOptions options = {});
  // Close(0): one try, bounded by the busy wait.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const std::string& path() const { return path_; }

  // A port was opened: starts a session on the lane (recorded with a "port opened"
  // event). A session still open on that lane is ended first as closed.
  void BeginSession(const SessionInfo& info, int lane = 0);
  // One accepted reply, and what the pack's energy counter added with it (summed per
  // session in the file).
  void Sample(int64_t timeMs, const BatteryStatus& status, int lane = 0,
              const energy::EnergyTotals& counted = {});
  // A frame end that the decoder refused.
  void Rejected(int64_t timeMs, ReplyVerdict reason, int lane = 0);
  // The staleness rule fired: replies stopped.
  void SilenceBegan(int64_t timeMs, int lane = 0);
  // Frame ends came back (a sample does this by itself).
  void SilenceEnded(int64_t timeMs, int lane = 0);
  // The port was closed or lost: ends the lane's session with a "port closed"/"port
  // lost" event.
  void EndSession(int64_t timeMs, SessionEnd how, int lane = 0);

  // Commits what is queued and stops the writer; while another process holds the write
  // lock or the disk is full, tries again until `limit` has passed. Returns the samples it could
  // not write (0 when everything is on the disk). Later calls are no-ops.
  uint64_t Close(std::chrono::milliseconds limit);

  // Asks the writer to commit now and waits until everything queued before this call is
  // on the disk, recording stopped or paused, or `limit` passed. For tools and tests; the window
  // never calls it.
  bool Flush(std::chrono::milliseconds limit);

  // The id of the lane's session being recorded, once the writer has stored it; 0 before
  // and after it ended.
  int64_t currentSession(int lane = 0) const;
  RecorderStats stats() const;
  // True once the file failed; error() says why.
  bool failed() const { return failed_.load(); }
  // Why recording stopped, or is paused while the disk is full; "" while it records.
  std::string error() const;

 private:
  struct Begin {
    SessionInfo info;
  };
  struct Sampled {
    int64_t timeMs;
    BatteryStatus status;
    energy::EnergyTotals counted;
  };
  struct Marked {
    int64_t timeMs;
    EventKind kind;
    int detail;
  };
  // Items of the lane refused by a full queue, from the first to the next one kept.
  struct Gap {
    int64_t fromMs;
    int64_t toMs;
    uint64_t samples;
  };
  struct Item {
    int lane;
    std::variant<Begin, Sampled, Marked, Gap> what;
  };
  class Writer;
  // What the writer thread carries from one pass to the next.
  struct Pending {
    std::deque<Item> batch;      // kept across tries while another process holds the lock
    bool full = false;           // the disk is full: the batch waits for room
    uint64_t refusedBefore = 0;  // refusedSamples when the disk filled
  };

  static int64_t TimeOf(const Item& item);
  void Push(Item item);
  void Tell(const std::string& message, const std::function<void(const std::string&)>& direct,
            const std::function<void(const std::string&)>& posted);
  void Run();
  // The writer thread's loop: takes what was queued, writes it, until closed.
  void Record();
  // The file opened for writing, or null once Fail has said why not.
  std::unique_ptr<Writer> OpenWriter();
  // Waits for the next commit and moves the queued items into the batch; true when the
  // recorder is closing.
  bool TakeBatch(Pending& pending);
  // Writes the batch; false when recording stopped for good.
  bool WriteBatch(Writer& writer, Pending& pending);
  // The batch is in the file: counts it, and says so if a full disk had paused recording.
  void Committed(uint64_t samples, std::map<int, int64_t> sessions, Pending& pending);
  // A write failed: a full disk pauses, a busy file is tried again, anything else stops
  // recording (false).
  bool WriteFailed(const SqliteError& e, Pending& pending);
  // Closing: true when the writer is done, false while the batch may still be written
  // before Close's limit.
  bool Settled(const Pending& pending);
  void Fail(const std::string& message);

  const std::string path_;
  const RecorderOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;      // the writer: flush asked or stopping
  std::condition_variable progress_;  // Flush callers: a batch was committed
  std::deque<Item> queue_;
  uint64_t pushed_ = 0;     // items ever queued
  uint64_t committed_ = 0;  // items ever committed (or settled by failure)
  bool flushAsked_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stopDeadline_;  // Close's limit
  std::string error_;
  RecorderStats stats_;
  std::map<int, Gap> refused_;  // per lane: refused by a full queue since its last kept item
  // What refused samples had counted, per lane: added to the lane's next sample taken, so
  // that the stored count still adds up to what was counted live.
  std::map<int, energy::EnergyTotals> uncounted_;

  std::atomic<bool> failed_{false};
  std::map<int, int64_t> sessions_;  // each lane's session as committed; under mutex_
  std::thread thread_;  // started last in the constructor, after everything it uses
};

}  // namespace vornel::history
