// Files the recorder must not use, and faults while it records: each reported once with
// the file and the cause, the caller going on, nothing overwritten, what was committed
// kept.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/recorder.h"
#include "platform/notify_mailbox.h"
#include "tests/history/history_fixture.h"
#include "tests/support/child_process.h"

namespace vornel::history {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::kT0;
using test::Status;
using test::TempDir;

constexpr auto kLimit = 20s;  // generous: sanitizer builds on a busy machine

SessionInfo Info() {
  return {kT0, "SIM1", "19200", 0x60, "fault-test"};
}

// Records one short session and closes the file.
void MakeHistory(const std::string& path) {
  Recorder recorder(path);
  recorder.BeginSession(Info());
  recorder.Sample(kT0 + 500, Status(4966));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
}

struct RefusedFile {
  const char* name;
  // Prepares the folder; returns the path to record into.
  std::function<std::string(const TempDir&)> make;
  const char* cause;
  HistoryFileError::Cause kind;
};

class RefusedFiles : public testing::TestWithParam<RefusedFile> {
 protected:
  TempDir dir_;
};

TEST_P(RefusedFiles, AreReportedOnceAndLeftAsTheyAre) {
  const std::string path = GetParam().make(dir_);
  const std::string before = test::FileBytes(path);
  const std::thread::id owner = std::this_thread::get_id();

  std::mutex mutex;
  std::vector<std::string> reports;
  RecorderOptions options;
  options.onError = [&](const std::string& message) {
    std::lock_guard lock(mutex);
    reports.push_back(message);
  };
  // The same failure handed to this thread through its mailbox.
  std::vector<std::string> posted;  // this thread only
  options.errorMailbox = std::make_shared<NotifyMailbox>();
  options.onPostedError = [&](const std::string& message) {
    EXPECT_EQ(std::this_thread::get_id(), owner);
    posted.push_back(message);
  };
  {
    Recorder recorder(path, options);
    recorder.BeginSession(Info());
    recorder.Sample(kT0 + 500, Status(4966));
    EXPECT_FALSE(recorder.Flush(kLimit));
    EXPECT_TRUE(recorder.failed());
    // The caller goes on; its calls are no-ops now.
    for (int k = 0; k < 100; ++k) recorder.Sample(kT0 + 1000 + k, Status(4966));
    EXPECT_FALSE(recorder.Flush(kLimit));
    EXPECT_EQ(recorder.error().find(path), 0U) << recorder.error();
    EXPECT_NE(recorder.error().find(GetParam().cause), std::string::npos) << recorder.error();
    pollfd ready{options.errorMailbox->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the failure waits in the mailbox";
    EXPECT_TRUE(posted.empty()) << "nothing runs before the owner dispatches";
    options.errorMailbox->Dispatch();
    EXPECT_EQ(posted, std::vector<std::string>{recorder.error()});
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_NE(reports[0].find(GetParam().cause), std::string::npos) << reports[0];
  }
  EXPECT_EQ(test::FileBytes(path), before);

  try {
    HistoryReader reader(path);
    ADD_FAILURE() << "the reader opened it";
  } catch (const HistoryFileError& e) {
    EXPECT_EQ(e.cause(), GetParam().kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::FileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedFiles,
    testing::Values(RefusedFile{"AFolderThatIsAPlainFile",
                                [](const TempDir& dir) {
                                  test::WriteFile(dir / "plain", "x");
                                  return dir / "plain/vornel/history.sqlite";
                                },
                                "Not a directory", HistoryFileError::Cause::kIo},
                    RefusedFile{"AFileThatIsNotADatabase",
                                [](const TempDir& dir) {
                                  std::string noise(8192, '\0');
                                  for (std::size_t k = 0; k < noise.size(); ++k) {
                                    noise[k] = static_cast<char>(k * 131 + 7);
                                  }
                                  test::WriteFile(dir / "noise.sqlite", noise);
                                  return dir / "noise.sqlite";
                                },
                                "not a database", HistoryFileError::Cause::kNotADatabase},
                    RefusedFile{"AFileFromANewerSchema",
                                [](const TempDir& dir) {
                                  const std::string path = dir / "newer.sqlite";
                                  MakeHistory(path);
                                  Connection db(path, Connection::Mode::kReadWrite);
                                  db.Exec("PRAGMA user_version=" +
                                          std::to_string(kSchemaVersion + 1));
                                  return path;
                                },
                                "newer version", HistoryFileError::Cause::kNewerSchema},
                    RefusedFile{"ADatabaseOfAnotherProgram",
                                [](const TempDir& dir) {
                                  const std::string path = dir / "other.sqlite";
                                  test::WriteFile(path, "");
                                  Connection db(path, Connection::Mode::kReadWrite);
                                  db.Exec("CREATE TABLE notes(x); INSERT INTO notes VALUES(1)");
                                  return path;
                                },
                                "another program", HistoryFileError::Cause::kNotADatabase}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever is thrown on the writer thread stops the recording, never the program: here the
// owner's own callback throws while the first failure is reported.
TEST(RecorderFailure, AThrowOnTheWriterThreadKeepsTheFirstCauseAndTheProgram) {
  TempDir dir;
  test::WriteFile(dir / "plain", "x");
  const std::string path = dir / "plain/history.sqlite";
  RecorderOptions options;
  std::atomic<int> calls{0};
  options.onError = [&](const std::string&) {
    ++calls;
    throw std::runtime_error("the owner's callback failed");
  };
  std::string error;
  {
    Recorder recorder(path, options);
    recorder.BeginSession(Info());
    EXPECT_FALSE(recorder.Flush(kLimit));
    EXPECT_TRUE(recorder.failed());
    error = recorder.error();
  }  // the writer has ended, its callback and the throw behind it
  EXPECT_EQ(error.find(path), 0U) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
  EXPECT_EQ(calls.load(), 1);
}

// A fault that more room would not mend, met while recording, still stops it for good.
TEST(RecorderFailure, AFaultOtherThanAFullDiskStillStopsRecording) {
  TempDir dir;
  const std::string path = dir / "history.sqlite";
  std::atomic<int> reports{0};
  RecorderOptions options;
  options.fullRetryInterval = 50ms;
  options.onError = [&](const std::string&) { ++reports; };
  Recorder recorder(path, options);
  recorder.BeginSession(Info());
  recorder.Sample(kT0 + 500, Status(4966));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  {
    Connection other(path, Connection::Mode::kReadWrite);
    other.Exec("DROP TABLE rollup_minute");
  }
  recorder.Sample(kT0 + 1000, Status(4966));
  EXPECT_FALSE(recorder.Flush(kLimit));
  EXPECT_TRUE(recorder.failed());
  EXPECT_EQ(recorder.error().find(path + ": recording stopped: "), 0U) << recorder.error();
  EXPECT_NE(recorder.error().find("rollup_minute"), std::string::npos) << recorder.error();
  recorder.Sample(kT0 + 1500, Status(4966));
  EXPECT_FALSE(recorder.Flush(200ms));
  EXPECT_EQ(recorder.stats().committedSamples, 1U);
  EXPECT_EQ(recorder.Close(kLimit), 0U);
  EXPECT_EQ(reports.load(), 1);
}

// Lowers this process's file size limit: writing past it fails with EFBIG as a full
// disk does. The soft limit can be raised again up to the hard one, which gives the room
// back.
class FileSizeLimit {
 public:
  FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &saved_); }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Not a byte more for the file or its log.
  bool AtSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::max(std::filesystem::file_size(path, ec),
                               std::filesystem::file_size(path + "-wal", ec));
    const rlimit limit{static_cast<rlim_t>(size), saved_.rlim_max};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

// A recorder on a disk that fills up, with what it tells kept for the checks.
class FullDisk : public testing::Test {
 protected:
  FullDisk() {
    options_.queueCapacity = 300;
    options_.commitInterval = 50ms;
    options_.fullRetryInterval = 100ms;
    options_.onError = [this](const std::string& message) { Tell("paused: " + message); };
    options_.onResumed = [this](const std::string& message) { Tell("again: " + message); };
    options_.errorMailbox = std::make_shared<NotifyMailbox>();
    options_.onPostedError = [this](const std::string& m) { posted_.push_back("paused: " + m); };
    options_.onPostedResumed = [this](const std::string& m) { posted_.push_back("again: " + m); };
  }

  void Tell(const std::string& message) {
    std::lock_guard lock(mutex_);
    told_.push_back(message);
  }
  std::vector<std::string> Told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  bool WaitTold(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (Told().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return Told().size() >= count;
  }

  // `n` samples half a second apart, at `voltage`.
  void Record(Recorder& recorder, int n, uint16_t voltage) {
    for (int k = 0; k < n; ++k) {
      t_ += 500;
      recorder.Sample(t_, Status(voltage));
      ++pushed_;
    }
  }

  std::string Path() const { return dir_ / "history.sqlite"; }

  TempDir dir_;
  RecorderOptions options_;
  FileSizeLimit limit_;
  int64_t t_ = kT0;
  uint64_t pushed_ = 0;
  std::vector<std::string> posted_;  // this thread only

 private:
  std::mutex mutex_;
  std::vector<std::string> told_;
};

TEST_F(FullDisk, RecordingGoesOnInTheSameSessionOnceThereIsRoomAgain) {
  Recorder recorder(Path(), options_);
  recorder.BeginSession(Info());
  Record(recorder, 200, 4800);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  const int64_t session = recorder.currentSession();
  ASSERT_NE(session, 0);

  ASSERT_TRUE(limit_.AtSizeOf(Path()));
  Record(recorder, 200, 4810);
  EXPECT_FALSE(recorder.Flush(kLimit));
  ASSERT_FALSE(recorder.failed()) << recorder.error();
  const std::string paused = recorder.error();
  EXPECT_EQ(paused.find(Path() + ": recording paused: "), 0U) << paused;
  EXPECT_NE(paused.find("the file size limit"), std::string::npos) << paused;
  // More than the queue and the writer's batch hold while the disk stays full.
  Record(recorder, 1000, 4820);
  std::this_thread::sleep_for(250ms);  // a few tries, all failing
  EXPECT_EQ(Told(), std::vector<std::string>{"paused: " + paused});
  const uint64_t refused = recorder.stats().refusedSamples;
  EXPECT_GE(refused, 1000U - 2 * options_.queueCapacity);

  limit_.Lift();
  ASSERT_TRUE(WaitTold(2)) << recorder.error();
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  EXPECT_EQ(recorder.error(), "");
  Record(recorder, 10, 4830);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  const std::string again = "recording into " + Path() + " again; " + std::to_string(refused) +
                            " samples could not be written";
  EXPECT_EQ(Told(), (std::vector<std::string>{"paused: " + paused, "again: " + again}));
  options_.errorMailbox->Dispatch();
  EXPECT_EQ(posted_, Told());

  const RecorderStats stats = recorder.stats();
  EXPECT_EQ(stats.refusedSamples, refused);
  EXPECT_EQ(stats.committedSamples + stats.refusedSamples, pushed_);
  EXPECT_EQ(recorder.currentSession(), session);

  HistoryReader reader(Path());
  EXPECT_EQ(reader.IntegrityCheck(), "ok");
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].id, session);
  EXPECT_EQ(sessions[0].samples, static_cast<int64_t>(stats.committedSamples));
  const auto samples = reader.Samples(session, kT0, t_);
  ASSERT_EQ(samples.size(), stats.committedSamples);
  EXPECT_EQ(samples.back().timeMs, t_);
  EXPECT_EQ(StatusOf(samples.back().values).voltage, 4830);

  // The gaps hold the refused samples, and no sample lies inside one.
  int64_t lost = 0;
  int begun = 0;
  int ended = 0;
  for (const StoredEvent& e : reader.Events(session)) {
    if (e.kind == EventKind::kGapBegan) {
      lost += e.detail;
      ++begun;
      const std::string text = DescribeEvent(e);
      EXPECT_EQ(text.find("gap began: " + std::to_string(e.detail) + " sample"), 0U) << text;
      EXPECT_NE(text.find(" not written"), std::string::npos) << text;
    }
    if (e.kind == EventKind::kGapEnded) ++ended;
  }
  EXPECT_EQ(lost, static_cast<int64_t>(refused));
  EXPECT_GE(begun, 1);
  EXPECT_EQ(ended, begun);
  const auto holes = reader.Silences(session, kT0, t_ + 1);
  ASSERT_EQ(holes.size(), static_cast<std::size_t>(begun));
  for (const Interval& hole : holes) {
    for (const StoredSample& sample : samples) {
      EXPECT_FALSE(sample.timeMs >= hole.beginMs && sample.timeMs < hole.endMs) << sample.timeMs;
    }
  }
}

// A port closed and opened again while the queue is full still ends the one session and
// begins the next: the samples after it are not counted to the old one.
TEST_F(FullDisk, ASessionBegunWhileTheQueueIsFullKeepsItsOwnSamples) {
  Recorder recorder(Path(), options_);
  recorder.BeginSession(Info());
  Record(recorder, 200, 4800);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  ASSERT_TRUE(limit_.AtSizeOf(Path()));
  Record(recorder, 200, 4810);
  EXPECT_FALSE(recorder.Flush(kLimit));
  ASSERT_FALSE(recorder.failed()) << recorder.error();
  Record(recorder, 1000, 4820);
  const int64_t closedMs = t_ + 500;
  recorder.EndSession(closedMs, SessionEnd::kClosed);
  SessionInfo next = Info();
  next.startMs = t_ + 1000;
  t_ = next.startMs;
  recorder.BeginSession(next);
  Record(recorder, 50, 4900);  // the queue is still full
  limit_.Lift();
  ASSERT_TRUE(WaitTold(2)) << recorder.error();
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  Record(recorder, 10, 4910);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  const RecorderStats stats = recorder.stats();
  EXPECT_EQ(stats.committedSamples + stats.refusedSamples, pushed_);
  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[0].endMs, closedMs);
  EXPECT_EQ(sessions[0].endKind, SessionEnd::kClosed);
  EXPECT_EQ(sessions[1].startMs, next.startMs);
  EXPECT_EQ(sessions[1].id, recorder.currentSession());
  EXPECT_EQ(sessions[0].samples + sessions[1].samples,
            static_cast<int64_t>(stats.committedSamples));
  for (const StoredSample& sample : reader.Samples(sessions[0].id, kT0, t_)) {
    EXPECT_LT(StatusOf(sample.values).voltage, 4900) << sample.timeMs;
  }
  const auto later = reader.Samples(sessions[1].id, kT0, t_);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(StatusOf(later.back().values).voltage, 4910);
}

// Closing waits for room up to its limit, as for another program's lock, then counts the
// samples it could not write.
TEST_F(FullDisk, ClosingWaitsForRoomUpToItsLimitThenCountsWhatIsLost) {
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room during the wait" : "full past the limit");
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    Recorder recorder(path, options_);
    recorder.BeginSession(Info());
    Record(recorder, 200, 4800);
    ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
    ASSERT_TRUE(limit_.AtSizeOf(path));
    Record(recorder, 100, 4810);
    recorder.EndSession(t_ + 500, SessionEnd::kClosed);
    EXPECT_FALSE(recorder.Flush(kLimit));
    ASSERT_FALSE(recorder.failed()) << recorder.error();
    std::thread lift;
    if (room) {
      lift = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        limit_.Lift();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t lost = recorder.Close(room ? kLimit : 600ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (lift.joinable()) lift.join();
    limit_.Lift();
    HistoryReader reader(path);
    const auto sessions = reader.Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    if (room) {
      EXPECT_EQ(lost, 0U);
      EXPECT_EQ(sessions[0].samples, 300);
      EXPECT_EQ(sessions[0].endMs, t_ + 500);
    } else {
      EXPECT_EQ(lost, 100U);
      EXPECT_EQ(recorder.stats().unwritten, 100U);
      EXPECT_GE(waited, 600ms);
      EXPECT_LT(waited, 5s);
      EXPECT_EQ(sessions[0].samples, 200);
    }
  }
}

TEST(HistoryFile, ANewFileAndItsFoldersAreTheOwnersOnly) {
  TempDir dir;
  const std::string path = dir / "data/vornel/history.sqlite";
  MakeHistory(path);
  EXPECT_EQ(test::ModeOf(dir / "data"), 0700U);
  EXPECT_EQ(test::ModeOf(dir / "data/vornel"), 0700U);
  EXPECT_EQ(test::ModeOf(path), 0600U);
  HistoryReader reader(path);
  EXPECT_EQ(reader.connection().QueryInt("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(reader.connection().QueryInt("SELECT coalesce(sum(n), 0) FROM sample_block"), 1);
}

// Turning a new file to WAL takes a lock SQLite's busy wait does not cover: openers that
// meet on a fresh file must wait for each other, not fail with "database is locked".
TEST(HistoryFile, OpenersMeetingOnANewFileAllGetIt) {
  constexpr int kRounds = 40;
  constexpr int kOpeners = 4;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    std::atomic<int> ready{0};
    std::vector<std::string> errors(kOpeners);
    std::vector<std::thread> openers;
    for (int k = 0; k < kOpeners; ++k) {
      openers.emplace_back([&, k] {
        ready.fetch_add(1);
        while (ready.load() < kOpeners) std::this_thread::yield();
        try {
          const auto db = OpenForRecording(path);
          if (db->QueryInt("PRAGMA user_version") != kSchemaVersion) errors[k] = "old schema";
        } catch (const HistoryFileError& e) {
          errors[k] = e.what();
        }
      });
    }
    for (std::thread& t : openers) t.join();
    for (const std::string& e : errors) ASSERT_EQ(e, "") << "round " << round;
  }
}

TEST(HistoryFile, AReaderNamesAFileThatDoesNotExist) {
  TempDir dir;
  try {
    HistoryReader reader(dir / "missing.sqlite");
    ADD_FAILURE() << "opened";
  } catch (const HistoryFileError& e) {
    EXPECT_EQ(e.cause(), HistoryFileError::Cause::kNoFile);
    EXPECT_EQ(std::string(e.what()), dir / "missing.sqlite: no such file");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

struct PathCase {
  const char* name;
  const char* xdgDataHome;  // nullptr: unset
  const char* home;
  const char* expected;
};

class DefaultPath : public testing::TestWithParam<PathCase> {};

TEST_P(DefaultPath, FollowsTheXdgRule) {
  const PathCase& c = GetParam();
  if (c.xdgDataHome) {
    setenv("XDG_DATA_HOME", c.xdgDataHome, 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  setenv("HOME", c.home, 1);
  EXPECT_EQ(DefaultHistoryPath(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Env, DefaultPath,
                         testing::Values(PathCase{"DataHomeSet", "/data", "/home/u",
                                                  "/data/vornel/history.sqlite"},
                                         PathCase{"DataHomeUnset", nullptr, "/home/u",
                                                  "/home/u/.local/share/vornel/history.sqlite"},
                                         PathCase{"DataHomeRelativeIsIgnored", "rel", "/home/u",
                                                  "/home/u/.local/share/vornel/history.sqlite"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Faults in other processes, through the helper program.
class ProcessFaults : public testing::Test {
 protected:
  std::string Path() const { return dir_ / "history.sqlite"; }

  static std::vector<std::string> Helper(std::vector<std::string> args) {
    args.insert(args.begin(), VORNEL_HISTORY_HELPER);
    return args;
  }

  // Collects the child's output until `done` holds or the limit passes.
  static bool WaitFor(ChildProcess& child, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      child.Collect();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static uint64_t LastCommitted(const ChildProcess& child) {
    uint64_t last = 0;
    for (const std::string& line : child.OutLines()) {
      if (line.rfind("committed ", 0) == 0) last = std::stoull(line.substr(10));
    }
    return last;
  }

  int64_t SamplesOnDisk() {
    HistoryReader reader(Path());
    EXPECT_EQ(reader.IntegrityCheck(), "ok");
    return reader.connection().QueryInt("SELECT coalesce(sum(n), 0) FROM sample_block");
  }

  TempDir dir_;
};

TEST_F(ProcessFaults, AFullDiskPausesRecordingWithOneMessageAndKeepsWhatWasCommitted) {
  ChildProcess child(Helper({"record", Path(), "--fsize", "262144"}));
  const auto code = child.Wait(kLimit);
  ASSERT_EQ(code, 0) << child.err();
  const auto errors = child.ErrLines();
  ASSERT_EQ(errors.size(), 1U) << child.err();
  EXPECT_EQ(errors[0].find(Path() + ": recording paused: "), 0U) << errors[0];
  EXPECT_NE(errors[0].find("the file size limit"), std::string::npos) << errors[0];
  EXPECT_EQ(child.OutLines().back(), "stopped");
  const uint64_t committed = LastCommitted(child);
  EXPECT_GT(committed, 0U) << child.out();
  EXPECT_GE(SamplesOnDisk(), static_cast<int64_t>(committed));
}

TEST_F(ProcessFaults, AKilledRecorderLeavesASoundFileWithEverythingCommitted) {
  ChildProcess child(Helper({"record", Path()}));
  ASSERT_TRUE(WaitFor(child, [&] { return LastCommitted(child) >= 4000; })) << child.err();
  child.Signal(SIGKILL);
  child.Wait(kLimit);
  EXPECT_EQ(child.termSignal(), SIGKILL);
  const uint64_t committed = LastCommitted(child);
  EXPECT_GE(SamplesOnDisk(), static_cast<int64_t>(committed));
}

TEST_F(ProcessFaults, AnotherProcessHoldingTheWriteLockDelaysTheBatchButLosesNothing) {
  MakeHistory(Path());
  ChildProcess holder(Helper({"hold", Path()}));
  ASSERT_TRUE(WaitFor(holder, [&] { return holder.out() == "holding\n"; })) << holder.err();

  Recorder recorder(Path());
  recorder.BeginSession(Info());
  for (int k = 0; k < 100; ++k) recorder.Sample(kT0 + 1000 + k * 500, Status(4970));
  EXPECT_FALSE(recorder.Flush(300ms));
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (recorder.stats().busyRetries == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(recorder.stats().busyRetries, 1U);
  EXPECT_FALSE(recorder.failed()) << recorder.error();

  holder.Signal(SIGTERM);
  ASSERT_EQ(holder.Wait(kLimit), 0) << holder.err();
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  HistoryReader reader(Path());
  const auto session = reader.Session(recorder.currentSession());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->samples, 100);
  EXPECT_EQ(reader.Sessions().size(), 2U);  // the holder's write was rolled back
}

// At its end a recorder waits a bounded time for another program's lock, then counts the
// samples it could not write.
TEST_F(ProcessFaults, ClosingWaitsForTheLockUpToItsLimitThenCountsWhatIsLost) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released during the wait" : "held past the limit");
    TempDir dir;
    const std::string path = dir / "history.sqlite";
    MakeHistory(path);
    ChildProcess holder(Helper({"hold", path}));
    ASSERT_TRUE(WaitFor(holder, [&] { return holder.out() == "holding\n"; })) << holder.err();
    Recorder recorder(path);
    recorder.BeginSession(Info());
    for (int k = 0; k < 100; ++k) recorder.Sample(kT0 + 1000 + k * 500, Status(4970));
    recorder.EndSession(kT0 + 60'000, SessionEnd::kClosed);
    std::thread release;
    if (released) {
      release = std::thread([&] {
        std::this_thread::sleep_for(400ms);
        holder.Signal(SIGTERM);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t lost = recorder.Close(released ? kLimit : 1s);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (release.joinable()) release.join();
    holder.Signal(SIGTERM);
    holder.Wait(kLimit);
    HistoryReader reader(path);
    const auto sessions = reader.Sessions();
    if (released) {
      EXPECT_EQ(lost, 0U);
      ASSERT_EQ(sessions.size(), 2U);
      EXPECT_EQ(sessions[1].samples, 100);
      EXPECT_EQ(sessions[1].endMs, kT0 + 60'000);
    } else {
      EXPECT_EQ(lost, 100U);
      EXPECT_EQ(recorder.stats().unwritten, 100U);
      EXPECT_GE(waited, 1s);
      EXPECT_LT(waited, 5s);
      EXPECT_EQ(sessions.size(), 1U);
    }
  }
}

// A reader never writes: a history in a folder it cannot write is read as it is, and one
// whose last commits wait in a write-ahead log it cannot index is refused with the reason.
TEST_F(ProcessFaults, AHistoryInAReadOnlyFolderIsRead) {
  const std::string folder = dir_ / "shelf";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/history.sqlite";
  MakeHistory(path);
  chmod(path.c_str(), 0644);
  chmod(dir_.path().c_str(), 0755);
  chmod(folder.c_str(), 0555);
  std::vector<std::string> args = {"read", path};
  if (getuid() == 0) args.push_back("--as-nobody");  // root writes anywhere
  {
    ChildProcess child(Helper(args));
    ASSERT_EQ(child.Wait(kLimit), 0) << child.err();
    EXPECT_EQ(child.out(), "sessions 1\n");
  }
  EXPECT_EQ(std::filesystem::directory_iterator(folder)->path(), path);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A recorder killed mid-run leaves its log; without the index beside it nothing
  // consistent can be read, and the message says why.
  chmod(folder.c_str(), 0755);
  std::filesystem::remove(path);
  {
    ChildProcess recorder(Helper({"record", path}));
    ASSERT_TRUE(WaitFor(recorder, [&] { return LastCommitted(recorder) >= 400; }))
        << recorder.err();
    recorder.Signal(SIGKILL);
    recorder.Wait(kLimit);
  }
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  std::filesystem::remove(path + "-shm");
  chmod(path.c_str(), 0644);
  chmod((path + "-wal").c_str(), 0644);
  chmod(folder.c_str(), 0555);
  ChildProcess child(Helper(args));
  EXPECT_EQ(child.Wait(kLimit), 1) << child.out();
  const auto errors = child.ErrLines();
  ASSERT_EQ(errors.size(), 1U) << child.err();
  EXPECT_EQ(errors[0].find(path + ": cannot be read here: its last commits are still in " +
                           path + "-wal"),
            0U)
      << errors[0];
  chmod(folder.c_str(), 0755);
}

TEST_F(ProcessFaults, TwoProcessesRecordIntoOneFileAtOnce) {
  MakeHistory(Path());
  ChildProcess child(Helper({"record", Path(), "--batches", "20"}));
  Recorder recorder(Path());
  recorder.BeginSession(Info());
  for (int k = 0; k < 4000; ++k) {
    recorder.Sample(kT0 + k * 500, Status(4970));
    if (k % 200 == 0) recorder.Flush(kLimit);
  }
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  ASSERT_EQ(child.Wait(kLimit), 0) << child.err();
  EXPECT_EQ(child.err(), "");
  HistoryReader reader(Path());
  std::map<std::string, int64_t> samples;
  for (const SessionSummary& s : reader.Sessions()) samples[s.program] += s.samples;
  EXPECT_EQ(samples["history_test_helper"], 4000);
  EXPECT_EQ(samples["fault-test"], 4001);
}

TEST_F(ProcessFaults, AFolderItCannotWriteIsReportedOnce) {
  const std::string locked = dir_ / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  chmod(dir_.path().c_str(), 0755);  // another user may look inside, not write
  const std::string path = locked + "/vornel/history.sqlite";
  std::vector<std::string> args = {"record", path, "--batches", "1"};
  if (getuid() == 0) args.push_back("--as-nobody");  // root writes anywhere
  ChildProcess child(Helper(args));
  ASSERT_EQ(child.Wait(kLimit), 0) << child.err();
  const auto errors = child.ErrLines();
  ASSERT_EQ(errors.size(), 1U) << child.err();
  EXPECT_EQ(errors[0],
            path + ": cannot create the folder " + locked + "/vornel: Permission denied");
  EXPECT_FALSE(std::filesystem::exists(locked + "/vornel"));
}

}  // namespace
}  // namespace vornel::history
