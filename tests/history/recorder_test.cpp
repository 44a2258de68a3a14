// The recorder and the reader on real files: what is recorded comes back, roll-ups agree
// with the raw samples, silences are gaps, alarms become events and bands.
#include "history/recorder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/rollup.h"
#include "tests/history/history_fixture.h"

namespace vornel::history {
namespace {

using namespace std::chrono_literals;
using test::kT0;
using test::Status;

constexpr auto kLimit = 20s;  // generous: sanitizer builds on a busy machine

// Baud rate, battery id and program name are fixed here and checked by value in the first test, so
// they must change together.
SessionInfo Info(int64_t startMs, const std::string& port = "SIM1") {
  return {startMs, port, "19200", 0x60, "recorder-test"};
}

// Each test gets its own fixture object and with it its own folder, so every test starts without a
// history file. As a member, the folder outlives the recorders and readers local to a test body.
class RecorderTest : public testing::Test {
 protected:
  std::string Path() const { return dir_ / "history.sqlite"; }

  // Records `fill` into a fresh recorder and waits until it is on the disk.
  template <typename Fill>
  void Record(Fill fill) {
    // The recorder is local, so it is closed by the time Record returns and a reader opened
    // afterwards sees a finished file. Tests that need a reader beside a live recorder build their
    // own.
    Recorder recorder(Path());
    fill(recorder);
    // ASSERT_TRUE needs a function returning void and leaves only this function on failure; the
    // calling test body goes on.
    ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  }

  test::TempDir dir_;
};

// Three samples cover an ordinary reading and both ends of the ranges: 32767 and -32768 for the
// signed fields, 65535 and 0xFFFF for the unsigned ones. Reading an unsigned field back as signed
// would give -1.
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

  // The samples are counted before they are indexed, here and in the other tests, so a missing one
  // ends the test instead of reading past the vector.
  const auto samples = reader.Samples(s.id, kT0, kT0 + 10000);
  ASSERT_EQ(samples.size(), 3U);
  EXPECT_EQ(samples[0].timeMs, kT0 + 500);
  // The stored integers themselves: a cast back to the status' int16 fields would hide a
  // decode that lost the sign.
  constexpr Values kFirst = {4966, -1234, 53, 97, -55, 0, 0, 193, 5123, 25474};
  constexpr Values kSecond = {4972, 32767, 53, 97, 32767, 0, 0, 193, 5123, 25474};
  constexpr Values kThird = {65535, -32768, 53, 97, -32768, 0xFFFF, 0, 193, 5123, 25474};
  EXPECT_EQ(samples[0].values, kFirst);
  EXPECT_EQ(samples[1].values, kSecond);
  EXPECT_EQ(samples[2].values, kThird);
  // Both ends of the range are inclusive: with from and to at kT0 + 1000 the sample at exactly
  // that time is still found.
  EXPECT_EQ(reader.Samples(s.id, kT0 + 1000, kT0 + 1000).size(), 1U);

  const auto events = reader.Events(s.id);
  // The count is only a lower bound because the state word 0xFFFF in the last sample raises
  // alarms, whose events lie between the opening and the closing. Only the first and last event
  // are pinned.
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
  // One sample, not two: the one at kT0 + 950 came between the sessions and must not be added to
  // the one that had just ended.
  EXPECT_EQ(sessions[0].samples, 1);
  EXPECT_EQ(reader.Events(sessions[0].id).back().kind, EventKind::kPortLost);
  EXPECT_EQ(sessions[1].port, "SIM2");
  // The second session got no EndSession, and closing the recorder does not invent an end for it.
  // Its end stays empty while lastMs still tells when it was last heard from.
  EXPECT_FALSE(sessions[1].endMs.has_value());
  EXPECT_EQ(sessions[1].lastMs, kT0 + 1500);
  EXPECT_EQ(reader.LastSession()->id, sessions[1].id);
}

TEST_F(RecorderTest, ClosingTheRecorderCommitsWhatIsQueued) {
  {
    RecorderOptions options;
    // With an hour between commits the timer cannot fire during the test, and there is no Flush
    // either. Only the recorder's destructor, at the end of this block, can put the ten samples on
    // the disk.
    options.commitInterval = 1h;
    Recorder recorder(Path(), options);
    recorder.BeginSession(Info(kT0));
    for (int k = 0; k < 10; ++k) recorder.Sample(kT0 + k * 500, Status(4900));
  }
  HistoryReader reader(Path());
  EXPECT_EQ(reader.Sessions().at(0).samples, 10);
}

// BeginSession takes one of the ten places, so 9 samples fit and 25 - 9 = 16 are dropped. The
// hour-long commit interval keeps the queue from being emptied while the loop fills it.
TEST_F(RecorderTest, AFullQueueCountsWhatItDropsInsteadOfWaiting) {
  RecorderOptions options;
  options.queueCapacity = 10;
  options.commitInterval = 1h;
  Recorder recorder(Path(), options);
  recorder.BeginSession(Info(kT0));
  // Per sample 0.25 Ah and 12.5 Wh of charge over 500 measured ms. These are exact in binary, so
  // the sums below carry no rounding.
  const energy::EnergyTotals each{0.25, 0, 12.5, 0, 500, 0};
  for (int k = 0; k < 25; ++k) recorder.Sample(kT0 + k * 500, Status(4900), 0, each);
  EXPECT_EQ(recorder.stats().dropped, 16U);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  EXPECT_EQ(recorder.stats().committedSamples, 9U);
  // What the refused samples counted goes with the next one taken: the session's count
  // still adds up to what was counted live.
  recorder.Sample(kT0 + 25 * 500, Status(4900), 0, each);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  HistoryReader reader(Path());
  const std::optional<energy::EnergyTotals> counted = reader.Energy(recorder.currentSession());
  ASSERT_TRUE(counted.has_value());
  EXPECT_DOUBLE_EQ(counted->chargeAh, 26 * 0.25);
  EXPECT_DOUBLE_EQ(counted->chargeWh, 26 * 12.5);
  EXPECT_EQ(counted->measuredMs, 26 * 500);
}

// The roll-ups are kept batch by batch; a series read from them must equal one computed
// from the raw samples, at every resolution.
struct SeriesCase {
  // It becomes the last part of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  const char* name;
  // Width of the plot, and so the upper limit on the number of points the series may have.
  int pixels;
  // Where the reader must take the points from: the raw samples or one of the two roll-up tables.
  Resolution source;
  int64_t bucketMs;  // the point width this plot must get
};

// Deriving from RecorderTest as well gives the parameterised test the same Record, Path and
// temporary folder.
class SeriesFromRollups : public RecorderTest, public testing::WithParamInterface<SeriesCase> {};

// The recorded samples, computed from their formula: the expectation owes nothing to the
// reader's decoding or its choice of bucket.
constexpr int64_t kSeriesSpan = 3 * kHourMs;
// Three hours at one sample each 500 ms: 10,800,000 / 500 = 21,600, including the places the gap
// leaves empty.
constexpr int kSeriesSamples = static_cast<int>(kSeriesSpan / 500);

// The range is half open: samples 5000 to 6199 are missing, 1200 of them at 500 ms each. The
// silence runs from 41:40 to 51:40, so it starts and ends inside a minute and inside a four-minute
// bucket, and leaves some buckets partly filled and others empty.
bool SeriesGap(int k) {
  return k >= 5000 && k < 6200;  // ten minutes without samples
}

// Values jump about within 4800 to 5199 and -2000 to 1999, so a bucket's extremes are rarely its
// first or last sample. For k = 1 the voltage is 4800 + 319 = 5119 and the current -2000 + 729 =
// -1271. The products need 64 bits: 21,599 * 104,729 is above 2^31. The state word cycles through
// 0, 1 and 2.
BatteryStatus SeriesStatus(int k) {
  const auto v = static_cast<uint16_t>(4800 + (int64_t{k} * 7919) % 400);
  const auto c = static_cast<int16_t>(-2000 + (int64_t{k} * 104729) % 4000);
  return Status(v, static_cast<uint16_t>(k % 3), c);
}

TEST_P(SeriesFromRollups, EqualsTheSeriesOfTheRawSamples) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    for (int k = 0; k < kSeriesSamples; ++k) {
      if (SeriesGap(k)) continue;
      r.Sample(kT0 + k * 500, SeriesStatus(k));
      // Every 4000 samples are 33 min 20 s, so the commits fall inside minutes and hours. A
      // roll-up row begun in one batch has to be merged with the rest of its samples from the
      // next, which is where a wrong count or mean would appear.
      if (k % 4000 == 0) r.Flush(kLimit);
    }
  });
  HistoryReader reader(Path());
  const int64_t session = reader.Sessions().at(0).id;
  const Series series = reader.SeriesFor(session, kT0, kT0 + kSeriesSpan, GetParam().pixels);
  EXPECT_EQ(series.source, GetParam().source);
  // The width must match before anything is compared, since the expected points below are grouped
  // by it.
  ASSERT_EQ(series.bucketMs, GetParam().bucketMs);
  EXPECT_LE(series.points.size(), static_cast<std::size_t>(GetParam().pixels));

  const int64_t width = GetParam().bucketMs;
  // Points are keyed by bucket start, and an entry is made only when a sample falls into it.
  // Buckets wholly inside the gap are therefore absent here, and the series must leave them out
  // too.
  std::map<int64_t, SeriesPoint> expected;
  std::map<int64_t, std::array<int64_t, kValueCount>> sums;
  for (int k = 0; k < kSeriesSamples; ++k) {
    if (SeriesGap(k)) continue;
    const BatteryStatus st = SeriesStatus(k);
    // Voltage, current (signed) and the state word move; the rest are Status()'s.
    const Values v = {st.voltage, st.current, 53, 97, -55, st.stateWord, 0, 193, 5123, 25474};
    // Integer division rounds the offset down to its bucket: with a width of 240,000 ms, k = 1000
    // gives 500,000 / 240,000 = 2 and a start of 480,000. Counting from kT0 matches minutes and
    // hours of the clock only because kT0 lies on an hour boundary.
    const int64_t start = kT0 + int64_t{k} * 500 / width * width;
    SeriesPoint& p = expected[start];
    for (std::size_t i = 0; i < kValueCount; ++i) {
      // The first sample of a bucket seeds the extremes; otherwise the zero in a fresh point would
      // win as the minimum of every positive value.
      p.min[i] = p.count == 0 ? v[i] : std::min(p.min[i], v[i]);
      p.max[i] = p.count == 0 ? v[i] : std::max(p.max[i], v[i]);
      // Sums stay integers, so the expected mean is rounded once, in the final division, and not
      // at each sample.
      sums[start][i] += v[i];
    }
    p.timeMs = start;
    // Raised only after the loop over the values, so that each value of a bucket's first sample
    // still finds a count of 0.
    ++p.count;
  }
  // Equal sizes, together with the lookup of each point below, also catch a bucket the reader left
  // out, which the loop over its points alone would miss.
  ASSERT_EQ(series.points.size(), expected.size());
  for (const SeriesPoint& got : series.points) {
    ASSERT_TRUE(expected.contains(got.timeMs)) << got.timeMs;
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

// The span of 10,800,000 ms divided by the pixels gives the least width. 3000 pixels give exactly
// 3600 ms. 50 pixels give 3.6 minutes, rounded up to 4 whole ones, at most 45 points. 10 pixels
// give 18 minutes, which must be drawn from the hour roll-ups as 3 points.
INSTANTIATE_TEST_SUITE_P(
    Spans, SeriesFromRollups,
    testing::Values(
        SeriesCase{"AWidePlotDrawsRawSamples", 3000, Resolution::kRaw, 3600},
        SeriesCase{"AMiddlePlotDrawsMinuteRollups", 50, Resolution::kMinute, 4 * kMinuteMs},
        SeriesCase{"ANarrowPlotDrawsHourRollups", 10, Resolution::kHour, kHourMs}),
    [](const auto& row) { return std::string(row.param.name); });

// A silence lasts from the first SilenceBegan to the next sample or the end of the session. The
// repeated call at 2700 must neither move the start from 2500 nor open a second gap.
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
  const auto samples = reader.Samples(session, kT0, kT0 + 20000);
  ASSERT_EQ(samples.size(), 2U);
  for (const StoredSample& s : samples) {
    // The first value is the voltage; a zero there would mean that a silence had been stored as an
    // empty sample.
    EXPECT_NE(s.values[0], 0) << s.timeMs;
  }
  const auto gaps = reader.Silences(session, kT0, kT0 + 20000);
  ASSERT_EQ(gaps.size(), 2U);
  EXPECT_EQ(gaps[0].beginMs, kT0 + 2500);
  EXPECT_EQ(gaps[0].endMs, kT0 + 9000);
  EXPECT_EQ(gaps[1].beginMs, kT0 + 12000);
  EXPECT_EQ(gaps[1].endMs, kT0 + 15000);  // still silent when the port closed

  // 20,000 ms over 40 pixels is 500 ms a point, fine enough for points inside the gap if the
  // reader filled it. Only the two buckets with a sample come back.
  const Series series = reader.SeriesFor(session, kT0, kT0 + 20000, 40);
  ASSERT_EQ(series.points.size(), 2U);  // nothing drawn inside the gap
  // Gaps that cross the edges of the asked span are cut to it: 2500-9000 becomes 5000-9000, and
  // 12000-15000 becomes 12000-13000.
  const auto clipped = reader.Silences(session, kT0 + 5000, kT0 + 13000);
  ASSERT_EQ(clipped.size(), 2U);
  EXPECT_EQ(clipped[0].beginMs, kT0 + 5000);
  EXPECT_EQ(clipped[1].endMs, kT0 + 13000);
}

// Events come from the change between consecutive state words, bit by bit. From 0x0003 to 0x0082
// bit 0 falls and is cleared, bit 1 stays and gives no event, and bit 7 rises without one. Bits 0,
// 1 and 6 each rise once, hence three alarms raised.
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
    // Times are written relative to kT0, so that the expected list can be read against the offsets
    // recorded above.
    described.push_back(std::to_string(e.timeMs - kT0) + " " + DescribeEvent(e));
  }
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "0 port opened", "2000 alarm raised overVoltage", "3000 alarm raised underVoltage",
                "4000 alarm cleared overVoltage", "5000 alarm cleared underVoltage",
                "6000 alarm raised bmuError", "7000 port closed"}));

  // A band runs from the sample that raised the bit to the one that cleared it, so overlapping
  // alarms give overlapping bands: bit 0 from 2000 to 4000, bit 1 from 3000 to 5000.
  const auto bands = reader.AlarmBands(s.id, kT0, kT0 + 10000);
  ASSERT_EQ(bands.size(), 3U);
  EXPECT_EQ((std::tuple{bands[0].bit, bands[0].beginMs - kT0, bands[0].endMs - kT0}),
            (std::tuple{0, 2000, 4000}));
  EXPECT_EQ((std::tuple{bands[1].bit, bands[1].beginMs - kT0, bands[1].endMs - kT0}),
            (std::tuple{1, 3000, 5000}));
  // Still raised at the end: the band ends with the session.
  EXPECT_EQ((std::tuple{bands[2].bit, bands[2].beginMs - kT0, bands[2].endMs - kT0}),
            (std::tuple{6, 6000, 7000}));
  // Only bit 1 is raised somewhere between 4500 and 5500: bit 0 was cleared at 4000 and bit 6
  // rises at 6000.
  EXPECT_EQ(reader.AlarmBands(s.id, kT0 + 4500, kT0 + 5500).size(), 1U);
}

// Rejections are kept as one count per minute and reason, stamped with the start of the minute.
// Checksum errors at 1000, 2000 and 59999 share the row at 0 although a Flush lies between them,
// so the second batch must add to the stored count instead of replacing it.
TEST_F(RecorderTest, RejectedFramesAreSummedPerMinuteAndReasonAcrossBatches) {
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0));
  recorder.Rejected(kT0 + 1000, ReplyVerdict::kBadChecksum);
  recorder.Rejected(kT0 + 2000, ReplyVerdict::kBadChecksum);
  recorder.Rejected(kT0 + 3000, ReplyVerdict::kBadId);
  recorder.Rejected(kT0 + 3500, ReplyVerdict::kAccepted);  // not a rejection
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  recorder.Rejected(kT0 + 59999, ReplyVerdict::kBadChecksum);
  // The first millisecond of the next minute: 60000 opens a row of its own, while 59999 above
  // still belongs to the first.
  recorder.Rejected(kT0 + 60000, ReplyVerdict::kBadChecksum);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  std::vector<std::string> described;
  for (const StoredEvent& e : reader.Events(recorder.currentSession())) {
    // Other events, such as the port opening, are left out, as only the counted rejections matter
    // here.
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
  // The last argument is the lane. Here it equals the battery id, but it is passed separately, and
  // a call that omits it uses the default lane.
  recorder.BeginSession({kT0, "SIM1", "19200", 0x60, "recorder-test"}, 0x60);
  recorder.BeginSession({kT0, "SIM1", "19200", 0x61, "recorder-test"}, 0x61);
  for (int k = 0; k < 20; ++k) {
    const int64_t t = kT0 + 500 + k * 500;
    recorder.Sample(t, Status(4900, 0x0001), 0x60);  // over-voltage all along
    // Pack 0x61 answers for k = 0 to 9 and falls silent at k = 10, while 0x60 goes on to the end.
    // A silence or state word leaking between lanes would change the event lists below.
    if (k < 10) recorder.Sample(t + 1, Status(5100, 0x0000), 0x61);
    if (k == 10) recorder.SilenceBegan(t + 1, 0x61);
    if (k == 4) recorder.Rejected(t + 2, ReplyVerdict::kBadChecksum, 0x61);
    // Flushing at k = 0, 7 and 14 splits both sessions over several batches. The alarm of 0x60
    // must still be raised once and not again in each batch.
    if (k % 7 == 0) {
      ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
    }
  }
  recorder.EndSession(kT0 + 20'000, SessionEnd::kClosed, 0x60);
  recorder.EndSession(kT0 + 20'000, SessionEnd::kLost, 0x61);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  // An ended lane has no session, which currentSession reports as 0.
  EXPECT_EQ(recorder.currentSession(0x60), 0);

  HistoryReader reader(Path());
  std::map<int, SessionSummary> byPack;
  // Keyed by battery id, so the checks below do not depend on the order in which the sessions are
  // returned.
  for (const SessionSummary& s : reader.Sessions()) byPack[s.batteryId] = s;
  ASSERT_EQ(byPack.size(), 2U);
  // The closing of 0x60 adds no cleared event although its alarm is still raised, and the silence
  // of 0x61 has a beginning but no end of its own.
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
    const auto samples = reader.Samples(s.id, kT0, kT0 + 30'000);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(e.samples)) << e.pack;
    for (const StoredSample& sample : samples) {
      EXPECT_EQ(sample.values[0], e.voltage) << e.pack;
    }
    std::vector<std::string> events;
    for (const StoredEvent& ev : reader.Events(s.id)) events.push_back(DescribeEvent(ev));
    EXPECT_EQ(events, e.events) << e.pack;
  }
}

// Both recorders write to the same file in turn, and their commits at k = 0, 500, 1000 and 1500
// alternate. Neither may lose samples to the other's lock or put them into the other's session.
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
    // The voltage tells which recorder wrote the sample: 4900 belongs to SIM1 and 5000 to SIM2.
    EXPECT_EQ(samples[0].values[0], s.port == "SIM1" ? 4900 : 5000);
  }
}

// Prune judges a session by its last record, whatever that is, never by its start.
TEST_F(RecorderTest, PruneKeepsEverySessionRecordedSinceTheCutoff) {
  constexpr int64_t kDay = 24 * kHourMs;
  // Thirty days before kT0. A session whose last record is older goes, one with any record since
  // then stays.
  const int64_t cutoff = kT0 - 30 * kDay;
  struct Row {
    const char* port;
    int64_t startMs;
    int64_t lastSampleMs;
    std::optional<int64_t> endMs;
    bool kept;
  };
  // Four of the five start before the cutoff, so the start alone cannot decide. acrossByItsEnd is
  // the narrow case: its last sample, 31 days back, is too old, but its end, 29 days back, keeps
  // it. beforeNeverEnded has no end and is judged by its sample, 35 days back.
  const Row rows[] = {
      {"before", kT0 - 40 * kDay, kT0 - 39 * kDay, kT0 - 39 * kDay + 1000, false},
      {"beforeNeverEnded", kT0 - 40 * kDay, kT0 - 35 * kDay, std::nullopt, false},
      {"acrossBySamples", kT0 - 40 * kDay, kT0 - 1 * kDay, std::nullopt, true},
      {"acrossByItsEnd", kT0 - 40 * kDay, kT0 - 31 * kDay, kT0 - 29 * kDay, true},
      {"after", kT0 - 1 * kDay, kT0, kT0 + 1000, true},
  };
  Record([&](Recorder& r) {
    int lane = 0;
    for (const Row& row : rows) {
      // Each row has a lane of its own: on a shared lane the next BeginSession would end the
      // session before it, and the rows that must stay without an end would get one.
      r.BeginSession(Info(row.startMs, row.port), lane);
      // State word 1, the silence and the rejected frame give every session rows in the event and
      // rejected tables besides its samples, so the search for leftovers below has something to
      // find.
      r.Sample(row.startMs + 500, Status(4900, 1), lane);
      r.SilenceBegan(row.startMs + 900, lane);
      r.Rejected(row.startMs + 900, ReplyVerdict::kBadId, lane);
      r.Sample(row.lastSampleMs, Status(4901), lane);
      if (row.endMs) r.EndSession(*row.endMs, SessionEnd::kClosed, lane);
      ++lane;
    }
  });
  // Pruning needs kMaintain; a reader opened with the default access throws instead.
  HistoryReader reader(Path(), HistoryReader::Access::kMaintain);
  EXPECT_EQ(reader.Prune(cutoff), 2);
  std::vector<std::string> kept;
  for (const SessionSummary& s : reader.Sessions()) kept.push_back(s.port);
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    if (row.kept) expected.push_back(row.port);
  }
  EXPECT_EQ(kept, expected);
  // Nothing of a deleted session is left behind in any table.
  for (const char* table : {"sample_block", "rollup_minute", "rollup_hour", "event", "rejected"}) {
    // Counts the rows whose session no longer exists. Kept sessions have rows in these tables as
    // well, so the check is for orphans, not for empty tables.
    EXPECT_EQ(reader.connection().QueryInt(std::string("SELECT count(*) FROM ") + table +
                                           " WHERE session NOT IN (SELECT id FROM session)"),
              0)
        << table;
  }
  // A second run with the same cutoff finds nothing more to delete.
  EXPECT_EQ(reader.Prune(cutoff), 0);
}

TEST_F(RecorderTest, ReadersCannotPruneAndAnEmptyFileStaysEmpty) {
  // SQLite takes a file of no bytes for a database without tables, so each query here has to cope
  // with tables that do not exist.
  test::WriteFile(Path(), "");
  {
    HistoryReader reader(Path());
    EXPECT_TRUE(reader.Sessions().empty());
    EXPECT_FALSE(reader.LastSession().has_value());
    EXPECT_TRUE(reader.Samples(1, 0, kT0).empty());
    EXPECT_TRUE(reader.AlarmBands(1, 0, kT0).empty());
    EXPECT_TRUE(reader.Events(1).empty());
    HistoryReader maintainer(Path(), HistoryReader::Access::kMaintain);
    // Even with access to write, pruning a file without tables deletes nothing and must not create
    // them.
    EXPECT_EQ(maintainer.Prune(kT0), 0);
  }
  // Checked after the block, when both readers are closed, so that anything written on closing
  // would count too.
  EXPECT_EQ(test::FileBytes(Path()), "") << "a reader wrote into the file";

  // The same empty file is then taken over by a recorder, which sets up its tables.
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 500, Status(4900));
  });
  HistoryReader reader(Path());
  // The cutoff lies an hour after the session, so a permitted Prune would delete it. The check
  // that follows shows that the refused one changed nothing.
  EXPECT_THROW(reader.Prune(kT0 + kHourMs), SqliteError);
  EXPECT_EQ(reader.Sessions().size(), 1U);
}

// A new session never takes the id of a deleted one: its export would mix two runs.
TEST_F(RecorderTest, SessionIdsAreNeverHandedOutTwice) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0, "first"));
    r.Sample(kT0 + 500, Status(4900));
    r.BeginSession(Info(kT0 + 1000, "second"));
    r.Sample(kT0 + 1500, Status(4900));
  });
  {
    HistoryReader maintainer(Path(), HistoryReader::Access::kMaintain);
    // Both sessions go, which leaves the session table empty. In that state a plain SQLite rowid
    // would start again from 1.
    ASSERT_EQ(maintainer.Prune(kT0 + kHourMs), 2);
  }
  // A new recorder opens the file, so the highest id given out has to be remembered in the file
  // and not in the recorder's memory.
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0 + 2000, "third"));
    r.Sample(kT0 + 2500, Status(4900));
  });
  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].port, "third");
  EXPECT_GT(sessions[0].id, 2);
}

// Pruning the session being recorded: the recorder notices and goes on in a new session,
// so nothing is written into rows that are gone and no run is mixed with another.
TEST_F(RecorderTest, ARecorderWhoseSessionWasPrunedGoesOnInANewOne) {
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0));
  recorder.Sample(kT0 + 500, Status(4900, 1));
  // The session must be on the disk before it can be pruned; its id is kept to show later that it
  // was not used again.
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  const int64_t pruned = recorder.currentSession();
  {
    HistoryReader maintainer(Path(), HistoryReader::Access::kMaintain);
    ASSERT_EQ(maintainer.Prune(kT0 + kHourMs), 1);
  }
  // The first sample after the pruning opens the replacement session, which therefore starts at
  // 1000 and not at the original kT0. Port and the other details carry over from the BeginSession
  // above.
  recorder.Sample(kT0 + 1000, Status(4901, 1));
  recorder.Sample(kT0 + 1500, Status(4902, 1));
  recorder.EndSession(kT0 + 2000, SessionEnd::kClosed);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  const SessionSummary& s = sessions[0];
  EXPECT_NE(s.id, pruned);
  EXPECT_EQ((std::tuple{s.port, s.startMs, s.endMs, s.samples}),
            (std::tuple{std::string("SIM1"), kT0 + 1000, std::optional<int64_t>(kT0 + 2000),
                        int64_t{2}}));
  std::vector<std::string> events;
  for (const StoredEvent& e : reader.Events(s.id)) {
    events.push_back(std::to_string(e.timeMs - kT0) + " " + DescribeEvent(e));
  }
  // The new session opens with its own kind of event, as the port was never reopened. The alarm
  // was raised before the pruning and is still on, yet it is raised again here so that the new
  // session is complete in itself.
  EXPECT_EQ(events, (std::vector<std::string>{"1000 recording resumed",
                                              "1000 alarm raised overVoltage", "2000 port closed"}));
  // No samples may be stored under the old id after its session is gone.
  EXPECT_EQ(reader.connection().QueryInt("SELECT count(*) FROM sample_block WHERE session = " +
                                         std::to_string(pruned)),
            0);
}

TEST_F(RecorderTest, BeginningASessionOnALaneWithOneOpenEndsTheOldOneAsClosed) {
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0, "old"));
  recorder.Sample(kT0 + 500, Status(4900));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  // Taken while the first session is still current; the next BeginSession on the lane replaces it.
  const int64_t old = recorder.currentSession();
  recorder.BeginSession(Info(kT0 + 1000, "new"));
  recorder.Sample(kT0 + 1500, Status(4900));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  const auto first = reader.Session(old);
  ASSERT_TRUE(first.has_value());
  // The old session ends when the new one begins, at 1000, and not at its last sample at 500.
  EXPECT_EQ(first->endMs, kT0 + 1000);
  EXPECT_EQ(first->endKind, SessionEnd::kClosed);
  EXPECT_EQ(reader.Events(old).back().kind, EventKind::kPortClosed);
  const auto second = reader.Session(recorder.currentSession());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->id, old);
  EXPECT_EQ(second->port, "new");
  EXPECT_FALSE(second->endMs.has_value());
}

// The rule for a wall clock that steps back: the session ends at its last record and a
// new one begins at the new time, so that no session's samples, roll-ups or span go back
// in time; the live graph follows the new session.
TEST_F(RecorderTest, AClockSteppingBackEndsTheSessionAndBeginsANewOne) {
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0));
  recorder.Sample(kT0 + 1000, Status(4901, 1));
  recorder.Sample(kT0 + 2000, Status(4902, 1));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  const int64_t before = recorder.currentSession();
  // Earlier than the last sample at kT0 + 2000, so this one already belongs to the new session,
  // which starts at exactly this time.
  recorder.Sample(kT0 - 60'000, Status(4903, 1));  // a minute back
  recorder.Sample(kT0 - 59'000, Status(4904, 1));
  recorder.EndSession(kT0 - 58'000, SessionEnd::kClosed);
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  struct Expected {
    int64_t startMs, endMs;
    std::vector<int32_t> voltages;
    std::vector<std::string> events;
  };
  // The step is noted on both sides: as the last event of the old session, at its last record, and
  // as the first of the new one. The alarm stays on across the step and is raised anew in the
  // second session.
  const Expected expected[] = {
      {kT0, kT0 + 2000, {4901, 4902},
       {"0 port opened", "1000 alarm raised overVoltage", "2000 clock stepped back"}},
      {kT0 - 60'000, kT0 - 58'000, {4903, 4904},
       {"-60000 clock stepped back", "-60000 alarm raised overVoltage", "-58000 port closed"}},
  };
  // Sessions come in the order they were recorded: the one from before the step is first although
  // the second has the earlier start.
  EXPECT_EQ(sessions[0].id, before);
  for (std::size_t k = 0; k < 2; ++k) {
    const SessionSummary& s = sessions[k];
    EXPECT_EQ(s.startMs, expected[k].startMs) << k;
    EXPECT_EQ(s.endMs, expected[k].endMs) << k;
    std::vector<int32_t> voltages;
    // Starting from the session's start also catches a first sample that lies before it.
    int64_t last = s.startMs;
    // The widest possible range, so that a sample stored at an unexpected time cannot escape the
    // check.
    for (const StoredSample& sample : reader.Samples(s.id, INT64_MIN, INT64_MAX)) {
      EXPECT_GE(sample.timeMs, last) << k;
      last = sample.timeMs;
      voltages.push_back(sample.values[0]);
    }
    EXPECT_EQ(voltages, expected[k].voltages) << k;
    std::vector<std::string> events;
    for (const StoredEvent& e : reader.Events(s.id)) {
      events.push_back(std::to_string(e.timeMs - kT0) + " " + DescribeEvent(e));
    }
    EXPECT_EQ(events, expected[k].events) << k;
    // Each session's minute holds its own two samples only.
    EXPECT_EQ(reader.connection().QueryInt("SELECT sum(n) FROM rollup_minute WHERE session = " +
                                           std::to_string(s.id)),
              2)
        << k;
  }
}

// What the live counter added is summed per session, into whichever session the reply went:
// a later run reads back exactly what this one counted.
TEST_F(RecorderTest, TheCountedEnergyIsSummedPerSessionAcrossBatchesAndAClockStep) {
  // Fixed ratios make the four charge and energy fields differ, so swapped ones would show. They
  // are also proportional, so the sum of several counts equals counted() of their summed
  // arguments, which the expectation below relies on.
  const auto counted = [](double ah, int64_t ms) {
    return energy::EnergyTotals{ah, ah / 2, ah * 50, ah * 25, ms, ms / 10};
  };
  Recorder recorder(Path());
  recorder.BeginSession(Info(kT0));
  recorder.Sample(kT0 + 1000, Status(4901, 0));  // the first reply adds nothing
  recorder.Sample(kT0 + 2000, Status(4902, 0), 0, counted(0.25, 1000));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();
  recorder.Sample(kT0 + 3000, Status(4903, 0), 0, counted(0.5, 1000));
  // This reply opens the new session, so its 0.125 Ah goes there and not to the session it was
  // counted after.
  recorder.Sample(kT0 - 60'000, Status(4904, 0), 0, counted(0.125, 0));  // a minute back
  recorder.Sample(kT0 - 59'000, Status(4905, 0), 0, counted(1, 1000));
  recorder.BeginSession(Info(kT0 + 5000, "SIM2"));  // a session with no count
  recorder.Sample(kT0 + 6000, Status(4906, 0));
  ASSERT_TRUE(recorder.Flush(kLimit)) << recorder.error();

  HistoryReader reader(Path());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 3U);
  // First session: 0.25 + 0.5 = 0.75 Ah over 2000 ms, across a Flush. Second: 0.125 + 1 = 1.125 Ah
  // over 0 + 1000 ms. The third was given no count and must read back as none, not as zeros.
  const std::optional<energy::EnergyTotals> expected[] = {counted(0.75, 2000), counted(1.125, 1000),
                                                   std::nullopt};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::optional<energy::EnergyTotals> e = reader.Energy(sessions[k].id);
    ASSERT_EQ(e.has_value(), expected[k].has_value()) << k;
    if (!e) continue;
    EXPECT_DOUBLE_EQ(e->chargeAh, expected[k]->chargeAh) << k;
    EXPECT_DOUBLE_EQ(e->dischargeAh, expected[k]->dischargeAh) << k;
    EXPECT_DOUBLE_EQ(e->chargeWh, expected[k]->chargeWh) << k;
    EXPECT_DOUBLE_EQ(e->dischargeWh, expected[k]->dischargeWh) << k;
    EXPECT_EQ(e->measuredMs, expected[k]->measuredMs) << k;
    EXPECT_EQ(e->unmeasuredMs, expected[k]->unmeasuredMs) << k;
  }
}

// A file of the schema before counts were kept: a reader leaves it as it is and finds no
// count; the next recorder brings it forward and counts into it.
TEST_F(RecorderTest, AFileFromBeforeCountsWereKeptIsReadAsItIsAndBroughtForwardByARecorder) {
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0));
    r.Sample(kT0 + 1000, Status(4901, 0));
  });
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    // Dropping the table and setting the version back to 2 turns a current file into one of the
    // older schema. It goes through plain SQLite because a recorder would bring the file forward
    // again.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE session_energy; PRAGMA user_version=2;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    HistoryReader reader(Path());
    const auto sessions = reader.Sessions();
    ASSERT_EQ(sessions.size(), 1U);
    // The missing table has to read as no count and not as an error.
    EXPECT_FALSE(reader.Energy(sessions[0].id).has_value());
    // Still 2 after the queries above: reading alone must not upgrade the file.
    EXPECT_EQ(reader.connection().QueryInt("PRAGMA user_version"), 2);
  }
  Record([](Recorder& r) {
    r.BeginSession(Info(kT0 + 10'000));
    r.Sample(kT0 + 11'000, Status(4901, 0), 0, energy::EnergyTotals{0.5, 0, 25, 0, 1000, 0});
  });
  HistoryReader reader(Path());
  EXPECT_EQ(reader.connection().QueryInt("PRAGMA user_version"), kSchemaVersion);
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  // The upgrade adds the place for counts but makes up none for sessions recorded before it.
  EXPECT_FALSE(reader.Energy(sessions[0].id).has_value());
  ASSERT_TRUE(reader.Energy(sessions[1].id).has_value());
  EXPECT_DOUBLE_EQ(reader.Energy(sessions[1].id)->chargeWh, 25);
}

// The graph asks for the alarm bands of a short span of a long session: the work must not
// grow with the events recorded before the span.
TEST_F(RecorderTest, AlarmBandsOfAShortSpanDoNotReadTheWholeSession) {
  // Builds a file whose session has the given number of alarm flaps, then returns how much work
  // the two queries on its last half minute took. The number is part of the file name, so the two
  // runs do not share a file.
  const auto work = [&](int flaps) {
    const std::string path = dir_ / ("flaps" + std::to_string(flaps) + ".sqlite");
    {
      Recorder recorder(path);
      recorder.BeginSession(Info(kT0));
      int64_t t = kT0;
      for (int k = 0; k < flaps; ++k) {
        // Each flap raises and clears the alarm within a second, adding two events to the history
        // before the span.
        recorder.Sample(t += 500, Status(4900, 1));
        recorder.Sample(t += 500, Status(4900, 0));
        if (k % 2000 == 0) recorder.SilenceBegan(t + 100);
      }
      recorder.Sample(t += 500, Status(4900, 1));  // raised through the span
      recorder.SilenceBegan(t += 1000);              // and silent through it
      // The session ends a minute after the silence began and only its last 30 s are asked for, so
      // both the alarm and the silence began before the span and have to be found from outside it.
      recorder.EndSession(t + 60'000, SessionEnd::kClosed);
      // EXPECT rather than ASSERT, since the lambda returns a value and ASSERT can only leave a
      // void function.
      EXPECT_TRUE(recorder.Flush(kLimit)) << recorder.error();
    }
    HistoryReader reader(path);
    const int64_t session = reader.Sessions().at(0).id;
    const int64_t end = reader.Sessions().at(0).endMs.value_or(0);
    int64_t steps = 0;
    // SQLite calls the handler about once per 100 virtual machine instructions, which measures
    // work without depending on the machine's speed. It is installed after the session lookup, so
    // that is not counted. Returning 0 lets the query go on; any other value would interrupt it.
    sqlite3_progress_handler(
        reader.connection().handle(), 100,
        [](void* count) {
          ++*static_cast<int64_t*>(count);
          return 0;
        },
        &steps);
    const auto bands = reader.AlarmBands(session, end - 30'000, end);
    EXPECT_EQ(bands.size(), 1U);
    if (!bands.empty()) {
      EXPECT_EQ(bands[0].endMs, end);
    }
    const auto silences = reader.Silences(session, end - 30'000, end);
    EXPECT_EQ(silences.size(), 1U);
    return steps;
  };
  const int64_t few = work(200);
  const int64_t many = work(8000);
  // The second file has 40 times the flaps, so a scan of the whole session would take about 40
  // times the steps. Twice the work is allowed, and the 20 extra steps keep small counts from
  // failing by chance: with few = 3 the limit is 26.
  EXPECT_LT(many, few * 2 + 20) << few << " " << many;
}

}  // namespace
}  // namespace vornel::history
