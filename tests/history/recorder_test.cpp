// The recorder and the reader on real files: what is recorded comes back, roll-ups agree
// with the raw samples, silences are gaps, alarms become events and bands.
#include "history/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "history/history_reader.h"
#include "history/rollup.h"
#include "tests/history/history_fixture.h"

namespace vornel::history {
namespace {

using namespace std::chrono_literals;
using test::kT0;
using test::Status;

constexpr auto kLimit = 20s;  // generous: sanitizer builds on a busy machine

SessionInfo Info(int64_t startMs, const std::string& port = "SIM1") {
  return {startMs, port, "19200", 0x60, "recorder-test"};
}

class RecorderTest : public testing::Test {
 protected:
  std::string Path() const { return dir_ / "history.sqlite"; }

  // Records `fill` into a fresh recorder and waits until it is on the disk.
  template <typename Fill>
  void Record(Fill fill) {
    Recorder recorder(Path());
    fill(recorder);
    ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  }

  test::TempDir dir_;
};

TEST_F(RecorderTest, ASessionComesBackWithItsSamplesAndSignedValues) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0, "/dev/ttyUSB0"));
    r.Sample(kT0 + 500, Status(4966, 0, -1234, -55));
    r.Sample(kT0 + 1000, Status(4972, 0, 32767, 32767));
    r.Sample(kT0 + 1500, Status(65535, 0xFFFF, -32768, -32768));
    r.EndSession(kT0 + 2000, SessionEnd::kClosed);
  });
  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  const SessionSummary& s = sessions[0];
  EXPECT_EQ(s.startMs, kT0);
  EXPECT_EQ(s.endMs, kT0 + 2000);
  EXPECT_EQ(s.endKind, SessionEnd::kClosed);
  EXPECT_EQ(s.port, "/dev/ttyUSB0");
  EXPECT_EQ(s.baud, "19200");
  EXPECT_EQ(s.batteryId, 0x60);
  EXPECT_EQ(s.program, "recorder-test");
  EXPECT_EQ(s.samples, 3);

  const auto samples = reader.Samples(s.id, kT0, kT0 + 10000);
  ASSERT_EQ(samples.size(), 3U);
  EXPECT_EQ(samples[0].timeMs, kT0 + 500);
  EXPECT_EQ(StatusOf(samples[0].values), Status(4966, 0, -1234, -55));
  EXPECT_EQ(StatusOf(samples[1].values), Status(4972, 0, 32767, 32767));
  EXPECT_EQ(StatusOf(samples[2].values), Status(65535, 0xFFFF, -32768, -32768));
  EXPECT_EQ(reader.Samples(s.id, kT0 + 1000, kT0 + 1000).size(), 1U);

  const auto events = reader.Events(s.id);
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events.front().kind, EventKind::kPortOpened);
  EXPECT_EQ(events.back().kind, EventKind::kPortClosed);
  EXPECT_EQ(events.back().timeMs, kT0 + 2000);
  EXPECT_EQ(reader.IntegrityCheck(), "ok");
}

TEST_F(RecorderTest, ALostPortEndsTheSessionAsLostAndANewOpeningStartsAnother) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 500, Status(4966));
    r.EndSession(kT0 + 900, SessionEnd::kLost);
    r.Sample(kT0 + 950, Status(1));  // no session: nothing to add it to
    r.BeginSession(Info(kT0 + 1000, "SIM2"));
    r.Sample(kT0 + 1500, Status(4970));
  });
  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[0].endKind, SessionEnd::kLost);
  EXPECT_EQ(sessions[0].samples, 1);
  EXPECT_EQ(reader.Events(sessions[0].id).back().kind, EventKind::kPortLost);
  EXPECT_EQ(sessions[1].port, "SIM2");
  EXPECT_FALSE(sessions[1].endMs.has_value());
  EXPECT_EQ(sessions[1].lastMs, kT0 + 1500);
  EXPECT_EQ(reader.LastSession()->id, sessions[1].id);
}

TEST_F(RecorderTest, ClosingTheRecorderCommitsWhatIsQueued) {
  {
    RecorderOptions options;
    options.commitInterval = 1h;
    Recorder recorder(Path(), options);
    recorder.BeginSession(Info(kT0));
    for (int k = 0; k < 10; ++k) recorder.Sample(kT0 + k * 500, Status(4900));
  }
  HistoryReader reader(Path());
  EXPECT_EQ(reader.Sessions().at(0).samples, 10);
}

TEST_F(RecorderTest, AFullQueueCountsWhatItDropsInsteadOfWaiting) {
  RecorderOptions options;
  options.queueCapacity = 10;
  options.commitInterval = 1h;
  Recorder recorder(Path(), options);
  recorder.BeginSession(Info(kT0));
  for (int k = 0; k < 25; ++k) recorder.Sample(kT0 + k * 500, Status(4900));
  EXPECT_EQ(recorder.stats().dropped, 16U);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  EXPECT_EQ(recorder.stats().committedSamples, 9U);
}

// The roll-ups are kept batch by batch; a series read from them must equal one computed
// from the raw samples, at every resolution.
struct SeriesCase {
  const char* name;
  int pixels;
  Resolution source;
};

class SeriesFromRollups : public RecorderTest, public testing::WithParamInterface<SeriesCase> {};

TEST_P(SeriesFromRollups, EqualsTheSeriesOfTheRawSamples) {
  constexpr int64_t kSpan = 3 * kHourMs;
  constexpr int kSamples = static_cast<int>(kSpan / 500);
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    for (int k = 0; k < kSamples; ++k) {
      // A few values that move, one signed, and ten minutes without samples.
      if (k >= 5000 && k < 6200) continue;
      const auto v = static_cast<uint16_t>(4800 + (int64_t{k} * 7919) % 400);
      const auto c = static_cast<int16_t>(-2000 + (int64_t{k} * 104729) % 4000);
      r.Sample(kT0 + k * 500, Status(v, static_cast<uint16_t>(k % 3), c));
      if (k % 4000 == 0) r.Flush(kLimit);
    }
  });
  HistoryReader reader(Path());
  const int64_t session = reader.Sessions().at(0).id;
  const Series series = reader.SeriesFor(session, kT0, kT0 + kSpan, GetParam().pixels);
  EXPECT_EQ(series.source, GetParam().source);
  EXPECT_LE(series.points.size(), static_cast<std::size_t>(GetParam().pixels));

  std::map<int64_t, SeriesPoint> expected;
  std::map<int64_t, std::array<int64_t, kValueCount>> sums;
  reader.ForEachSample(session, kT0, kT0 + kSpan, [&](const StoredSample& s) {
    const int64_t start = kT0 + (s.timeMs - kT0) / series.bucketMs * series.bucketMs;
    SeriesPoint& p = expected[start];
    for (std::size_t k = 0; k < kValueCount; ++k) {
      p.min[k] = p.count == 0 ? s.values[k] : std::min(p.min[k], s.values[k]);
      p.max[k] = p.count == 0 ? s.values[k] : std::max(p.max[k], s.values[k]);
      sums[start][k] += s.values[k];
    }
    p.timeMs = start;
    ++p.count;
  });
  ASSERT_EQ(series.points.size(), expected.size());
  for (const SeriesPoint& got : series.points) {
    const SeriesPoint& want = expected.at(got.timeMs);
    EXPECT_EQ(got.count, want.count) << got.timeMs;
    EXPECT_EQ(got.min, want.min) << got.timeMs;
    EXPECT_EQ(got.max, want.max) << got.timeMs;
    for (std::size_t k = 0; k < kValueCount; ++k) {
      EXPECT_DOUBLE_EQ(got.mean[k],
                       static_cast<double>(sums[got.timeMs][k]) / static_cast<double>(want.count));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SeriesFromRollups,
    testing::Values(SeriesCase{"AWidePlotDrawsRawSamples", 3000, Resolution::kRaw},
                    SeriesCase{"AMiddlePlotDrawsMinuteRollups", 50, Resolution::kMinute},
                    SeriesCase{"ANarrowPlotDrawsHourRollups", 10, Resolution::kHour}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RecorderTest, ASilenceIsAGapWithNoZeroSamples) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 500, Status(4966));
    r.SilenceBegan(kT0 + 2500);
    r.SilenceBegan(kT0 + 2700);          // the same silence
    r.Sample(kT0 + 9000, Status(4970));  // ends it
    r.SilenceBegan(kT0 + 12000);
    r.EndSession(kT0 + 15000, SessionEnd::kClosed);
  });
  HistoryReader reader(Path());
  const int64_t session = reader.Sessions().at(0).id;
  for (const StoredSample& s : reader.Samples(session, kT0, kT0 + 20000)) {
    EXPECT_NE(s.values[0], 0) << s.timeMs;
  }
  const auto gaps = reader.Silences(session, kT0, kT0 + 20000);
  ASSERT_EQ(gaps.size(), 2U);
  EXPECT_EQ(gaps[0].beginMs, kT0 + 2500);
  EXPECT_EQ(gaps[0].endMs, kT0 + 9000);
  EXPECT_EQ(gaps[1].beginMs, kT0 + 12000);
  EXPECT_EQ(gaps[1].endMs, kT0 + 15000);  // still silent when the port closed

  const Series series = reader.SeriesFor(session, kT0, kT0 + 20000, 40);
  ASSERT_EQ(series.points.size(), 2U);  // nothing drawn inside the gap
  const auto clipped = reader.Silences(session, kT0 + 5000, kT0 + 13000);
  ASSERT_EQ(clipped.size(), 2U);
  EXPECT_EQ(clipped[0].beginMs, kT0 + 5000);
  EXPECT_EQ(clipped[1].endMs, kT0 + 13000);
}

TEST_F(RecorderTest, AlarmBitsBecomeRaisedAndClearedEventsAndBands) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 1000, Status(4966, 0x0000));
    r.Sample(kT0 + 2000, Status(4966, 0x0001));
    r.Sample(kT0 + 3000, Status(4966, 0x0003));
    r.Sample(kT0 + 4000, Status(4966, 0x0082));  // bit 7 is no alarm
    r.Sample(kT0 + 5000, Status(4966, 0x0000));
    r.Sample(kT0 + 6000, Status(4966, 0x0040));
    r.EndSession(kT0 + 7000, SessionEnd::kClosed);
  });
  HistoryReader reader(Path());
  const SessionSummary s = reader.Sessions().at(0);
  EXPECT_EQ(s.alarmsRaised, 3);

  std::vector<std::string> described;
  for (const StoredEvent& e : reader.Events(s.id)) {
    described.push_back(std::to_string(e.timeMs - kT0) + " " + DescribeEvent(e));
  }
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "0 port opened", "2000 alarm raised overVoltage", "3000 alarm raised underVoltage",
                "4000 alarm cleared overVoltage", "5000 alarm cleared underVoltage",
                "6000 alarm raised bmuError", "7000 port closed"}));

  const auto bands = reader.AlarmBands(s.id, kT0, kT0 + 10000);
  ASSERT_EQ(bands.size(), 3U);
  EXPECT_EQ((std::tuple{bands[0].bit, bands[0].beginMs - kT0, bands[0].endMs - kT0}),
            (std::tuple{0, 2000, 4000}));
  EXPECT_EQ((std::tuple{bands[1].bit, bands[1].beginMs - kT0, bands[1].endMs - kT0}),
            (std::tuple{1, 3000, 5000}));
  // Still raised at the end: the band ends with the session.
  EXPECT_EQ((std::tuple{bands[2].bit, bands[2].beginMs - kT0, bands[2].endMs - kT0}),
            (std::tuple{6, 6000, 7000}));
  EXPECT_EQ(reader.AlarmBands(s.id, kT0 + 4500, kT0 + 5500).size(), 1U);
}

TEST_F(RecorderTest, RejectedFramesAreSummedPerMinuteAndReasonAcrossBatches) {
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0));
  recorder.Rejected(kT0 + 1000, ReplyVerdict::kBadChecksum);
  recorder.Rejected(kT0 + 2000, ReplyVerdict::kBadChecksum);
  recorder.Rejected(kT0 + 3000, ReplyVerdict::kBadId);
  recorder.Rejected(kT0 + 3500, ReplyVerdict::kAccepted);  // not a rejection
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  recorder.Rejected(kT0 + 59999, ReplyVerdict::kBadChecksum);
  recorder.Rejected(kT0 + 60000, ReplyVerdict::kBadChecksum);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  std::vector<std::string> described;
  for (const StoredEvent& e : reader.Events(recorder.currentSession())) {
    if (e.kind == EventKind::kRejected) {
      described.push_back(std::to_string(e.timeMs - kT0) + " " + DescribeEvent(e));
    }
  }
  EXPECT_EQ(described, (std::vector<std::string>{"0 rejected ID x1 in the minute",
                                                 "0 rejected checksum x3 in the minute",
                                                 "60000 rejected checksum x1 in the minute"}));
}

// vornel-cli records every pack on its bus through one recorder, a lane per pack: each
// lane keeps its own session, samples, alarm state and silence across batches.
TEST_F(RecorderTest, EachLaneKeepsASessionOfItsOwn) {
  Recorder recorder(Path());
  recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "recorder-test"}, 0x60);
  recorder.BeginSession({kT0, "SIM1", "19200", 0x61, "recorder-test"}, 0x61);
  for (int k = 0; k < 20; ++k) {
    const int64_t t = kT0 + 500 + k * 500;
    recorder.Sample(t, Status(4900, 0x0001), 0x60);  // over-voltage all along
    if (k < 10) recorder.Sample(t + 1, Status(5100, 0x0000), 0x61);
    if (k == 10) recorder.SilenceBegan(t + 1, 0x61);
    if (k == 4) recorder.Rejected(t + 2, ReplyVerdict::kBadChecksum, 0x61);
    if (k % 7 == 0) {
      ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
    }
  }
  recorder.EndSession(kT0 + 20'000, SessionEnd::kClosed, 0x60);
  recorder.EndSession(kT0 + 20'000, SessionEnd::kLost, 0x61);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  EXPECT_EQ(recorder.currentSession(0x60), 0);

  HistoryReader reader(Path());
  std::map<int, SessionSummary> byPack;
  for (const SessionSummary& s : reader.Sessions()) byPack[s.batteryId] = s;
  ASSERT_EQ(byPack.size(), 2U);
  const struct {
    int pack;
    int64_t samples;
    uint16_t voltage;
    SessionEnd end;
    std::vector<std::string> events;
  } expected[] = {
      {0x60, 20, 4900, SessionEnd::kClosed,
       {"port opened", "alarm raised overVoltage", "port closed"}},
      {0x61, 10, 5100, SessionEnd::kLost,
       {"port opened", "rejected checksum x1 in the minute", "silence began", "port lost"}},
  };
  for (const auto& e : expected) {
    const SessionSummary& s = byPack[e.pack];
    EXPECT_EQ(s.samples, e.samples) << e.pack;
    EXPECT_EQ(s.endKind, e.end) << e.pack;
    for (const StoredSample& sample : reader.Samples(s.id, kT0, kT0 + 30'000)) {
      EXPECT_EQ(sample.values[0], e.voltage) << e.pack;
    }
    std::vector<std::string> events;
    for (const StoredEvent& ev : reader.Events(s.id)) events.push_back(DescribeEvent(ev));
    EXPECT_EQ(events, e.events) << e.pack;
  }
}

TEST_F(RecorderTest, TwoRecordersShareOneFile) {
  Recorder first(Path());
  Recorder second(Path());
  first.BeginSession(Info(kT0, "SIM1"));
  second.BeginSession(Info(kT0, "SIM2"));
  for (int k = 0; k < 2000; ++k) {
    first.Sample(kT0 + k * 500, Status(4900));
    second.Sample(kT0 + k * 500, Status(5000));
    if (k % 500 == 0) {
      first.Flush(kLimit);
      second.Flush(kLimit);
    }
  }
  ASSERT_TRUE(first.Flush(kLimit)) << first.error();
  ASSERT_TRUE(second.Flush(kLimit)) << second.error();
  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  for (const SessionSummary& s : sessions) {
    EXPECT_EQ(s.samples, 2000) << s.port;
    const auto samples = reader.Samples(s.id, kT0, kT0 + 2000 * 500);
    ASSERT_EQ(samples.size(), 2000U);
    EXPECT_EQ(samples[0].values[0], s.port == "SIM1" ? 4900 : 5000);
  }
}

TEST_F(RecorderTest, PruneDeletesOnlySessionsOlderThanTheCutoff) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0 - 40 * 24 * kHourMs));
    r.Sample(kT0 - 40 * 24 * kHourMs + 500, Status(4900, 1));
    r.SilenceBegan(kT0 - 40 * 24 * kHourMs + 900);
    r.Rejected(kT0 - 40 * 24 * kHourMs + 900, ReplyVerdict::kBadId);
    r.EndSession(kT0 - 40 * 24 * kHourMs + 1000, SessionEnd::kClosed);
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 500, Status(4900));
  });
  HistoryReader reader(Path(), HistoryReader::Access::kMaintain);
  EXPECT_EQ(reader.Prune(kT0 - 30 * 24 * kHourMs), 1);
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].startMs, kT0);
  for (const char* table : {"sample_block", "rollup_minute", "rollup_hour", "event", "rejected"}) {
    EXPECT_EQ(
        reader.connection().QueryInt(std::string("SELECT count(DISTINCT session) FROM ") + table +
                                     " WHERE session != " + std::to_string(sessions[0].id)),
        0)
        << table;
  }
  EXPECT_EQ(reader.Prune(kT0 - 30 * 24 * kHourMs), 0);
}

}  // namespace
}  // namespace vornel::history
