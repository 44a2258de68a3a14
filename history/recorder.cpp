/*
 * Callers' items pass through Push into queue_ under mutex_. The writer thread loops in Record:
 * TakeBatch moves them into a batch, Writer::Write stores it in one transaction, and Committed
 * publishes the new sessions and counters. A failed write leaves the batch in Pending, and
 * WriteFailed decides between pausing, trying again and stopping for good. pushed_ and committed_
 * count items, not samples, and Flush waits on the two; whatever enters queue_ must therefore
 * raise pushed_. The connection and the lane states belong to the writer thread alone and need no
 * lock.
 */
#include "history/recorder.h"

#include <sqlite3.h>

#include <exception>
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "history/file_system.h"
#include "history/history_file.h"
#include "history/rollup.h"
#include "history/sample_block.h"
#include "history/sample_values.h"
#include "history/sqlite_db.h"

namespace vornel::history {

// Owns the connection; used only on the writer thread.
class Recorder::Writer {
 public:
  // The upserts add to a stored row instead of replacing it, because a minute or a session usually
  // spans several batches: a stored count of 3 and a batch's 2 give 5.
  explicit Writer(std::unique_ptr<Connection> db)
      : db_(std::move(db)),
        insertSession_(*db_,
                       "INSERT INTO session(start_ms, port, baud, battery_id, program) "
                       "VALUES(?, ?, ?, ?, ?)"),
        endSession_(*db_, "UPDATE session SET end_ms = ?, end_kind = ? WHERE id = ?"),
        exists_(*db_, "SELECT 1 FROM session WHERE id = ?"),
        insertBlock_(*db_,
                     "INSERT INTO sample_block(session, t, last_t, n, data) VALUES(?, ?, ?, ?, ?)"),
        updateBlock_(*db_, "UPDATE sample_block SET last_t = ?, n = ?, data = ? WHERE id = ?"),
        insertEvent_(*db_, "INSERT INTO event(session, t, kind, detail) VALUES(?, ?, ?, ?)"),
        addRejected_(*db_,
                     "INSERT INTO rejected(session, t, reason, count) VALUES(?, ?, ?, ?) "
                     "ON CONFLICT(session, t, reason) DO UPDATE SET count = count + "
                     "excluded.count"),
        addEnergy_(*db_,
                   "INSERT INTO session_energy(session, charge_ah, discharge_ah, charge_wh,"
                   " discharge_wh, measured_ms, unmeasured_ms) VALUES(?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(session) DO UPDATE SET"
                   " charge_ah = charge_ah + excluded.charge_ah,"
                   " discharge_ah = discharge_ah + excluded.discharge_ah,"
                   " charge_wh = charge_wh + excluded.charge_wh,"
                   " discharge_wh = discharge_wh + excluded.discharge_wh,"
                   " measured_ms = measured_ms + excluded.measured_ms,"
                   " unmeasured_ms = unmeasured_ms + excluded.unmeasured_ms"),
        minuteUpsert_(*db_, RollupBatch::UpsertSql("rollup_minute")),
        hourUpsert_(*db_, RollupBatch::UpsertSql("rollup_hour")) {}

  // A lane without an open session is absent from the map, which currentSession reports as 0.
  // Samples that arrived for a lane with no session are not counted.
  struct Outcome {
    uint64_t samples = 0;
    std::map<int, int64_t> sessions;  // each lane's session after the batch
  };

  // Writes the batch in one transaction. On a throw nothing of it is kept, the state
  // included, so the same batch can be tried again.
  Outcome Write(const std::deque<Item>& batch) {
    // The items work on a copy of the lane states, which replaces lanes_ only after the commit. A
    // retry thus starts from the state that matches the file, not from one that names rows rolled
    // back.
    std::map<int, State> lanes = lanes_;
    Outcome out;
    // Cleared at the start, not at the end: a try that threw leaves its partial sums here, and the
    // retry would add the same items twice.
    rollups_.Clear();
    rejected_.clear();
    energy_.clear();
    Transaction tx(*db_);
    std::set<int> checked;  // lanes whose session was seen to exist in this batch
    for (const Item& item : batch) {
      State& s = lanes[item.lane];
      if (const auto* b = std::get_if<Begin>(&item.what)) {
        // The old session never ends before its last record: with lastMs 5000 and a new start at
        // 4000 it ends at 5000, while the new one still starts at 4000.
        if (s.session != 0) End(s, std::max(b->info.startMs, s.lastMs), EventKind::kPortClosed);
        Start(s, b->info, b->info.startMs, EventKind::kPortOpened);
        checked.insert(item.lane);
        continue;
      }
      // Items before a lane's Begin or after its end have no session to go to and are passed over.
      // They still count as committed, since Committed adds the size of the whole batch.
      if (s.session == 0) continue;
      const int64_t t = Recorder::TimeOf(item);
      // A prune may have deleted the session under the recorder: it goes on in a new one,
      // never in rows of a session that is gone.
      if (checked.insert(item.lane).second && !Exists(s.session)) {
        // Copied first because Start takes the info by reference and resets the state before it
        // reads it; passing s.info itself would store an empty one. No unsaved samples are lost
        // with the old block, as every batch ends by storing it.
        const SessionInfo info = s.info;
        s = State{};
        Start(s, info, t, EventKind::kResumed);
      }
      const auto* m = std::get_if<Marked>(&item.what);
      const bool ending =
          m && (m->kind == EventKind::kPortClosed || m->kind == EventKind::kPortLost);
      // Example: after a record at 10000, a sample at 9000 ends the session at 10000 and opens
      // another at 9000. An end mark is exempt, or a session would be opened just to be closed; it
      // is moved up to lastMs further down.
      if (t < s.lastMs && !ending) {
        // The wall clock went back: the session ends where it was, the next begins now.
        const SessionInfo info = s.info;
        End(s, s.lastMs, EventKind::kClockStepped);
        Start(s, info, t, EventKind::kClockStepped);
      }
      if (const auto* gap = std::get_if<Gap>(&item.what)) {
        const auto lost =
            static_cast<int>(std::min<uint64_t>(gap->samples, std::numeric_limits<int>::max()));
        // Both ends are written together, as a gap is queued only once it is over. If the clock
        // went back meanwhile, say from 5000 to 3000, the gap ends at 5000 with no length, and the
        // item after it, at 3000, then splits the session.
        AddEvent(s, gap->fromMs, EventKind::kGapBegan, lost);
        AddEvent(s, std::max(gap->toMs, gap->fromMs), EventKind::kGapEnded, 0);
      } else if (const auto* smp = std::get_if<Sampled>(&item.what)) {
        // The silence ends at the sample's own time, before the sample is stored. A SilenceEnded
        // that comes later finds the flag down and adds no second event.
        if (s.silent) {
          AddEvent(s, smp->timeMs, EventKind::kSilenceEnded, 0);
          s.silent = false;
        }
        AddSample(s, smp->timeMs, smp->status);
        // Keyed by session, not by lane, since one lane can pass through two sessions within a
        // batch.
        if (!smp->counted.IsZero()) energy_[s.session] += smp->counted;
        ++out.samples;
      } else if (ending) {
        End(s, std::max(m->timeMs, s.lastMs), m->kind);
      } else {
        // Begin, Gap and Sampled are ruled out by now, so m is not null here.
        Mark(s, *m);
      }
    }
    // Open blocks are stored with every batch, even half full, so that each commit holds all the
    // samples taken so far. Sessions ended in this batch stored theirs in End.
    for (auto& [lane, s] : lanes) StoreBlock(s);
    rollups_.Write(minuteUpsert_, hourUpsert_);
    // One statement per session, minute and reason, however many frames were refused: 40 of one
    // kind in a minute add 40 to a single row.
    for (const auto& [key, count] : rejected_) {
      const auto& [session, minute, reason] = key;
      addRejected_.Bind(1, session).Bind(2, minute).Bind(3, reason).Bind(4, count);
      addRejected_.Run();
    }
    for (const auto& [session, e] : energy_) {
      addEnergy_.Bind(1, session)
          .BindReal(2, e.chargeAh)
          .BindReal(3, e.dischargeAh)
          .BindReal(4, e.chargeWh)
          .BindReal(5, e.dischargeWh)
          .Bind(6, e.measuredMs)
          .Bind(7, e.unmeasuredMs);
      addEnergy_.Run();
    }
    tx.Commit();
    // Ended lanes, and lanes that only had items without a session, are left in the map with
    // session 0. Removing them keeps lanes_ to open sessions and keeps the zeros out of the
    // outcome.
    std::erase_if(lanes, [](const auto& lane) { return lane.second.session == 0; });
    lanes_ = std::move(lanes);
    for (const auto& [lane, s] : lanes_) out.sessions[lane] = s.session;
    return out;
  }

 private:
  // Whatever must be undone when a batch fails belongs in here, because Write restores nothing
  // else of what a lane carries from batch to batch.
  struct State {
    int64_t session = 0;
    SessionInfo info;     // as begun, for a session that goes on in a new one
    int64_t lastMs = 0;   // the latest time recorded in the session
    uint16_t alarms = 0;  // the alarm bits of the last sample
    bool silent = false;
    SampleBlock block;    // the samples of the current window
    int64_t blockId = 0;  // its row, once stored
    bool blockDirty = false;
  };

  // The reset follows at once: a SQLite statement left on a row keeps its read open and refuses
  // new bindings.
  bool Exists(int64_t session) {
    exists_.Bind(1, session);
    const bool found = exists_.Step();
    exists_.Reset();
    return found;
  }

  // Opens a session on the lane at `timeMs`, marked by `why`.
  void Start(State& s, const SessionInfo& info, int64_t timeMs, EventKind why) {
    insertSession_.Bind(1, timeMs)
        .Bind(2, info.port)
        .Bind(3, info.baud)
        .Bind(4, int64_t{info.batteryId})
        .Bind(5, info.program);
    insertSession_.Run();
    // A fresh state has no alarm bits set, so an alarm still up when a session goes on in a new
    // one is recorded as raised again with the first sample there. Each session's alarm events can
    // be read without the one before.
    s = State{};
    // Must be read before AddEvent, whose own insert changes the last row ID.
    s.session = db_->LastInsertRowid();
    s.info = info;
    s.lastMs = timeMs;
    AddEvent(s, timeMs, why, 0);
  }

  // Stores the open block: a new row the first time, the same row again as it grows.
  void StoreBlock(State& s) {
    // A block without samples is never dirty, so no empty row is made.
    if (!s.blockDirty) return;
    const SampleBlock& b = s.block;
    if (s.blockId == 0) {
      insertBlock_.Bind(1, s.session)
          .Bind(2, b.firstMs())
          .Bind(3, b.lastMs())
          .Bind(4, int64_t{b.count()})
          .BindBlob(5, b.bytes());
      insertBlock_.Run();
      s.blockId = db_->LastInsertRowid();
    } else {
      updateBlock_.Bind(1, b.lastMs())
          .Bind(2, int64_t{b.count()})
          .BindBlob(3, b.bytes())
          .Bind(4, s.blockId);
      updateBlock_.Run();
    }
    s.blockDirty = false;
  }

  void AddEvent(State& s, int64_t timeMs, EventKind kind, int detail) {
    // Only moves forward; the clock check in Write and the end times rely on it being the latest
    // time in the session.
    s.lastMs = std::max(s.lastMs, timeMs);
    insertEvent_.Bind(1, s.session)
        .Bind(2, timeMs)
        .Bind(3, int64_t{static_cast<int>(kind)})
        .Bind(4, int64_t{detail});
    insertEvent_.Run();
  }

  void AddSample(State& s, int64_t timeMs, const BatteryStatus& status) {
    const Values v = ValuesOf(status);
    // The finished block is stored before it is replaced. Clearing blockId makes the next store
    // insert a row; with the old ID it would overwrite the finished block.
    if (!s.block.Fits(timeMs)) {
      StoreBlock(s);
      s.block = SampleBlock{};
      s.blockId = 0;
    }
    s.block.Append(timeMs, v);
    s.lastMs = std::max(s.lastMs, timeMs);
    s.blockDirty = true;
    rollups_.Add(s.session, timeMs, v);
    for (int bit = 0; bit < kAlarmCount; ++bit) {
      const bool was = AlarmRaised(s.alarms, bit);
      const bool is = AlarmRaised(status.stateWord, bit);
      // Only changes become events: a bit set in three samples running gives one raised event, at
      // the time of the first.
      if (was != is) {
        AddEvent(s, timeMs, is ? EventKind::kAlarmRaised : EventKind::kAlarmCleared, bit);
      }
    }
    s.alarms = status.stateWord;
  }

  // Repeated silence marks are ignored so that beginnings and ends stay paired: began at 10 s,
  // began at 20 s and ended at 30 s leave one silence from 10 to 30. A rejection makes no event
  // row; it is summed for the batch and only moves lastMs.
  void Mark(State& s, const Marked& m) {
    switch (m.kind) {
      case EventKind::kSilenceBegan:
        if (s.silent) return;
        s.silent = true;
        break;
      case EventKind::kSilenceEnded:
        if (!s.silent) return;
        s.silent = false;
        break;
      case EventKind::kRejected:
        ++rejected_[{s.session, BucketStart(m.timeMs, kMinuteMs), m.detail}];
        s.lastMs = std::max(s.lastMs, m.timeMs);
        return;
      default:
        break;
    }
    AddEvent(s, m.timeMs, m.kind, m.detail);
  }

  // The block, the event and the session row all need s.session, so the state is reset last. Any
  // kind but kPortLost, a clock step included, is stored as 0.
  void End(State& s, int64_t timeMs, EventKind kind) {
    StoreBlock(s);
    AddEvent(s, timeMs, kind, 0);
    endSession_.Bind(1, timeMs)
        .Bind(2, int64_t{kind == EventKind::kPortLost ? 1 : 0})
        .Bind(3, s.session);
    endSession_.Run();
    s = State{};
  }

  // Declared before the statements, which are prepared on it: members are built in this order and
  // destroyed in reverse, so the statements go before their connection.
  std::unique_ptr<Connection> db_;
  Statement insertSession_;
  Statement endSession_;
  Statement exists_;
  Statement insertBlock_;
  Statement updateBlock_;
  Statement insertEvent_;
  Statement addRejected_;
  Statement addEnergy_;
  Statement minuteUpsert_;
  Statement hourUpsert_;
  std::map<int, State> lanes_;  // the lanes with a session open
  RollupBatch rollups_;
  std::map<std::tuple<int64_t, int64_t, int>, int64_t> rejected_;
  std::map<int64_t, energy::EnergyTotals> energy_;  // what this batch counted, per session
};

namespace {

bool IgnoreFileSizeSignal() {
  KeepFileSizeLimitFromKilling();
  return true;
}

// Whole seconds are shown as such, the rest in milliseconds: 5000 gives "5 s", 1500 gives "1500
// ms".
std::string Seconds(std::chrono::milliseconds interval) {
  if (interval.count() % 1000 == 0) return std::to_string(interval.count() / 1000) + " s";
  return std::to_string(interval.count()) + " ms";
}

std::string Samples(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " sample" : " samples");
}

}  // namespace

Recorder::Recorder(std::string path, RecorderOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  // A local static is initialised once per process, even when several recorders are constructed at
  // the same moment on different threads.
  static const bool ignored = IgnoreFileSizeSignal();
  (void)ignored;
  thread_ = std::thread([this] { Run(); });
}

Recorder::~Recorder() {
  Close(std::chrono::milliseconds(0));
}

// The first call sets the deadline; a later one returns the same count. The mutex is released
// before the join because the writer needs it to finish.
uint64_t Recorder::Close(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      stopDeadline_ = std::chrono::steady_clock::now() + limit;
    }
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return stats_.unwritten;
}

int64_t Recorder::TimeOf(const Item& item) {
  if (const auto* b = std::get_if<Begin>(&item.what)) return b->info.startMs;
  if (const auto* smp = std::get_if<Sampled>(&item.what)) return smp->timeMs;
  if (const auto* gap = std::get_if<Gap>(&item.what)) return gap->fromMs;
  return std::get<Marked>(item.what).timeMs;
}

void Recorder::Push(Item item) {
  if (failed_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A session's beginning and end may take room beyond the bound, up to as much again:
  // they keep the samples that follow in the session they belong to.
  const auto* m = std::get_if<Marked>(&item.what);
  const bool edge = std::holds_alternative<Begin>(item.what) ||
                    (m && (m->kind == EventKind::kPortClosed || m->kind == EventKind::kPortLost));
  // With a capacity of 16384, a sample is refused once 16384 items wait, while a Begin or an end
  // is taken until 32768.
  if (queue_.size() >= options_.queueCapacity * (edge ? 2 : 1)) {
    ++stats_.dropped;
    const auto* refused = std::get_if<Sampled>(&item.what);
    const bool sample = refused != nullptr;
    if (sample) {
      ++stats_.refusedSamples;
      if (!refused->counted.IsZero()) uncounted_[item.lane] += refused->counted;
    }
    const int64_t t = TimeOf(item);
    // try_emplace keeps the time of the first refusal. Samples refused at 1000, 2000 and 3000 with
    // the next item kept at 4000 make one gap from 1000 to 4000 with 3 samples.
    Gap& gap = refused_.try_emplace(item.lane, Gap{t, t, 0}).first->second;
    if (sample) ++gap.samples;
    return;
  }
  // The gap goes in ahead of the item that closes it, to keep the lane's items in order, and
  // counts as an item of its own in pushed_.
  if (const auto gap = refused_.find(item.lane); gap != refused_.end()) {
    gap->second.toMs = TimeOf(item);
    queue_.push_back({item.lane, gap->second});
    ++pushed_;
    refused_.erase(gap);
  }
  if (auto* taken = std::get_if<Sampled>(&item.what)) {
    if (const auto it = uncounted_.find(item.lane); it != uncounted_.end()) {
      taken->counted += it->second;
      uncounted_.erase(it);
    }
  }
  queue_.push_back(std::move(item));
  ++pushed_;
}

void Recorder::BeginSession(const SessionInfo& info, int lane) {
  Push({lane, Begin{info}});
}

void Recorder::Sample(int64_t timeMs, const BatteryStatus& status, int lane,
                      const energy::EnergyTotals& counted) {
  Push({lane, Sampled{timeMs, status, counted}});
}

void Recorder::Rejected(int64_t timeMs, ReplyVerdict reason, int lane) {
  if (reason == ReplyVerdict::kAccepted) return;
  Push({lane, Marked{timeMs, EventKind::kRejected, static_cast<int>(reason)}});
}

void Recorder::SilenceBegan(int64_t timeMs, int lane) {
  Push({lane, Marked{timeMs, EventKind::kSilenceBegan, 0}});
}

void Recorder::SilenceEnded(int64_t timeMs, int lane) {
  Push({lane, Marked{timeMs, EventKind::kSilenceEnded, 0}});
}

void Recorder::EndSession(int64_t timeMs, SessionEnd how, int lane) {
  const EventKind kind = how == SessionEnd::kLost ? EventKind::kPortLost : EventKind::kPortClosed;
  Push({lane, Marked{timeMs, kind, 0}});
}

int64_t Recorder::currentSession(int lane) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(lane);
  return it == sessions_.end() ? 0 : it->second;
}

// The target is fixed on entry, so items queued during the wait do not prolong it: with 120 pushed
// and 100 committed it waits for those 20. A pause or failure ends the wait with false, even
// though Fail raises committed_ to the target.
bool Recorder::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const uint64_t target = pushed_;
  flushAsked_ = true;
  wake_.notify_one();
  return progress_.wait_for(lock, limit, [&] { return committed_ >= target || !error_.empty(); }) &&
         error_.empty();
}

RecorderStats Recorder::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::string Recorder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Called without mutex_ held, so that a callback may call stats() or error(), which lock it. The
// posted closure owns copies, as it runs after this call has returned.
void Recorder::Tell(const std::string& message,
                    const std::function<void(const std::string&)>& direct,
                    const std::function<void(const std::string&)>& posted) {
  if (options_.errorMailbox && posted) {
    options_.errorMailbox->Post([report = posted, message] { report(message); });
  }
  if (direct) direct(message);
}

void Recorder::Fail(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (failed_.load()) return;  // one report, the first cause
    error_ = message;
    // Covers both the batch in hand and the queue: 50 pushed and 30 committed make 20 dropped.
    // error_ is set before failed_, so an owner that sees failed() finds the cause in error().
    stats_.dropped += pushed_ - committed_;
    committed_ = pushed_;
    queue_.clear();
    failed_.store(true);
  }
  progress_.notify_all();
  Tell(message, options_.onError, options_.onPostedError);
}

void Recorder::Run() {
  // Whatever escapes the writer stops recording with its cause, never the program.
  try {
    Record();
  } catch (const std::exception& e) {
    Fail(path_ + ": recording stopped: " + e.what());
  } catch (...) {
    Fail(path_ + ": recording stopped: an unknown error on the writer thread");
  }
}

void Recorder::Record() {
  const std::unique_ptr<Writer> writer = OpenWriter();
  if (!writer) return;
  Pending pending;
  for (;;) {
    const bool stop = TakeBatch(pending);
    if (!pending.batch.empty() && !WriteBatch(*writer, pending)) return;
    if (stop && Settled(pending)) return;
  }
}

// Preparing the statements in Writer's constructor can fail as well as the opening, so both happen
// inside the try.
std::unique_ptr<Recorder::Writer> Recorder::OpenWriter() {
  try {
    return std::make_unique<Writer>(OpenForRecording(path_));
  } catch (const HistoryFileError& e) {
    Fail(e.what());
  } catch (const SqliteError& e) {
    Fail(path_ + ": " + e.cause());
  }
  return nullptr;
}

bool Recorder::TakeBatch(Pending& pending) {
  std::unique_lock lock(mutex_);
  // While closing with the disk not full there is no pause here; a batch kept because of a lock
  // goes straight to its next try.
  if (!stopping_) {
    // A flush asked on a full disk does not hasten the next try: it would spin.
    wake_.wait_for(lock, pending.full ? options_.fullRetryInterval : options_.commitInterval,
                   [&] { return (flushAsked_ && !pending.full) || stopping_; });
  } else if (pending.full) {
    // Closing on a full disk: tries again until Close's limit, with pauses between.
    const auto next = std::chrono::steady_clock::now() + options_.fullRetryInterval;
    wake_.wait_until(lock, std::min(next, stopDeadline_));
  }
  flushAsked_ = false;
  // Read under the same lock that empties the queue, and Push takes nothing once stopping_ is set.
  // When this is true, the batch therefore holds everything that is left.
  const bool stop = stopping_;
  if (pending.batch.empty()) {
    pending.batch.swap(queue_);
  } else {
    // Newer items go behind the kept ones, up to the capacity: with 16000 kept, 1000 queued and a
    // capacity of 16384, 384 move and 616 stay. Closing lifts the bound so that the last tries
    // include them all.
    while (!queue_.empty() && (stop || pending.batch.size() < options_.queueCapacity)) {
      pending.batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  return stop;
}

// Only SqliteError is handled here; anything else rises to Run and stops recording.
bool Recorder::WriteBatch(Writer& writer, Pending& pending) {
  try {
    Writer::Outcome out = writer.Write(pending.batch);
    Committed(out.samples, std::move(out.sessions), pending);
    return true;
  } catch (const SqliteError& e) {
    return WriteFailed(e, pending);
  }
}

void Recorder::Committed(uint64_t samples, std::map<int, int64_t> sessions, Pending& pending) {
  std::string resumed;
  {
    std::lock_guard lock(mutex_);
    // Replaced as a whole, so a lane whose session ended disappears from it.
    sessions_ = std::move(sessions);
    committed_ += pending.batch.size();
    stats_.committedSamples += samples;
    if (pending.full) {
      pending.full = false;
      error_.clear();
      // Counts only this pause: 10 refused before it and 25 now are reported as 15 samples.
      resumed = "recording into " + path_ + " again; " +
                Samples(stats_.refusedSamples - pending.refusedBefore) + " could not be written";
    }
  }
  pending.batch.clear();
  progress_.notify_all();
  if (!resumed.empty()) Tell(resumed, options_.onResumed, options_.onPostedResumed);
}

bool Recorder::WriteFailed(const SqliteError& e, Pending& pending) {
  std::string why;
  // The reason is looked up for these two codes only. An I/O error for which none is found is not
  // treated as a full disk and stops recording below.
  if (e.primaryCode() == SQLITE_FULL || e.primaryCode() == SQLITE_IOERR) {
    why = WriteFailureReason(path_);
  }
  // SQLite keeps no errno for a failed write: an I/O error where the disk is seen to be
  // full or the file at its size limit is taken as the full disk it is.
  if (e.full() || (e.primaryCode() == SQLITE_IOERR && !why.empty())) {
    // Room may come back: the batch is kept and tried again, once reported.
    if (!pending.full) {
      // The flag limits the report to one per pause and switches TakeBatch to the longer interval.
      // It stays set until a commit succeeds, also when a try in between fails on a lock.
      pending.full = true;
      const std::string message = path_ + ": recording paused: " + e.cause() +
                                  (why.empty() ? "" : ", " + why) + "; trying again every " +
                                  Seconds(options_.fullRetryInterval);
      {
        std::lock_guard lock(mutex_);
        pending.refusedBefore = stats_.refusedSamples;
        error_ = message;
      }
      progress_.notify_all();
      Tell(message, options_.onError, options_.onPostedError);
    }
    return true;
  }
  if (!e.busy()) {
    Fail(path_ + ": recording stopped: " + e.cause() + (why.empty() ? "" : ", " + why));
    return false;
  }
  std::lock_guard lock(mutex_);
  ++stats_.busyRetries;
  return true;
}

// Asked only while closing. Close(0) puts the deadline at the present moment, so a first try that
// fails is also the last.
bool Recorder::Settled(const Pending& pending) {
  if (pending.batch.empty()) return true;
  std::lock_guard lock(mutex_);
  // Another program still holds the lock, or the disk is still full: it is waited for
  // until the close's limit.
  if (std::chrono::steady_clock::now() < stopDeadline_ && queue_.empty()) return false;
  // Every item left counts as dropped, but only the samples as unwritten, which is the number
  // Close returns.
  stats_.dropped += pending.batch.size();
  for (const Item& item : pending.batch) {
    if (std::holds_alternative<Sampled>(item.what)) ++stats_.unwritten;
  }
  return true;
}

}  // namespace vornel::history
