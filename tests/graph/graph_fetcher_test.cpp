// Reading for the graph page off the window's thread: what one read answers, alarm bands
// merged below a pixel, a failing source, and points of a source that starts its roll-ups
// at period boundaries (as a database does) meeting a silence.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <stdexcept>

#include "graph/graph_export.h"
#include "graph/graph_fetcher.h"
#include "graph/synthetic_graph_source.h"
#include "tests/support/qt_app.h"
#include "views/tab_graph.h"

namespace vornel {
namespace {

using test::WaitUntil;

// Both times are epoch milliseconds. kFetchT0 is a whole multiple of kFetchMinute
// (1,797,000,000,000 / 60,000 = 29,950,000), so kFetchT0 + m * kFetchMinute lands on a real minute
// boundary, which the roll-up test depends on.
constexpr int64_t kFetchT0 = 1'797'000'000'000;
constexpr int64_t kFetchMinute = 60'000;

// One row for MergeAlarmBands: the bands going in, the width of a pixel in milliseconds and the
// exact bands expected back, order included. A band is written as bit, start, end.
struct MergeCase {
  const char* name;
  std::vector<AlarmBand> bands;
  int64_t pixelMs;
  std::vector<AlarmBand> merged;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MergeCase. A failing row then prints its name instead of a dump of its bytes.
void PrintTo(const MergeCase& row, std::ostream* out) {
  *out << row.name;
}

class MergeAlarmBandsRow : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeAlarmBandsRow, Merges) {
  const auto out = MergeAlarmBands(GetParam().bands, GetParam().pixelMs);
  // The size check is fatal because the loop indexes both vectors by the size of out; a shorter
  // expected list would otherwise be read past its end.
  ASSERT_EQ(out.size(), GetParam().merged.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].bit, GetParam().merged[i].bit) << i;
    EXPECT_EQ(out[i].fromMs, GetParam().merged[i].fromMs) << i;
    EXPECT_EQ(out[i].toMs, GetParam().merged[i].toMs) << i;
  }
}

// A gap equal to the pixel still merges: with 5 ms, 10 to 15 and 20 to 22 both close up, giving 0
// to 30, while 10 to 16 is 6 ms and stays open. In the last row the two bands of bit 4 arrive in
// reverse and not side by side; 28 to 30 is only 2 ms, so they must come out as one band 0 to 40,
// after that of bit 0. The row names become test names, so they may hold only letters and digits
// and must differ.
INSTANTIATE_TEST_SUITE_P(Bands, MergeAlarmBandsRow,
                         ::testing::Values(MergeCase{"FlickerWithinAPixelIsOneBand",
                                                     {{0, 0, 10}, {0, 15, 20}, {0, 22, 30}},
                                                     5,
                                                     {{0, 0, 30}}},
                                           MergeCase{"BandsFartherApartThanAPixelStay",
                                                     {{0, 0, 10}, {0, 16, 20}},
                                                     5,
                                                     {{0, 0, 10}, {0, 16, 20}}},
                                           MergeCase{"OtherBitsNeverMerge",
                                                     {{0, 0, 10}, {4, 11, 20}},
                                                     5,
                                                     {{0, 0, 10}, {4, 11, 20}}},
                                           MergeCase{"OutOfOrderBandsAreSortedFirst",
                                                     {{4, 30, 40}, {0, 0, 10}, {4, 0, 28}},
                                                     5,
                                                     {{0, 0, 10}, {4, 0, 40}}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A week source whose Series fails, as a database that has gone bad does.
class FailingSource : public SyntheticGraphSource {
 public:
  // Only Series fails; adding sessions, readings and silences keeps the inherited behaviour, so
  // the page gets as far as asking for points. The text thrown here is what the status label is
  // later compared with.
  GraphSeries Series(int64_t, int64_t, int64_t, int) override {
    throw std::runtime_error("history.sqlite: database disk image is malformed");
  }
};

// Roll-ups that start on minute boundaries, one of them inside a silence.
class MinuteRollupSource : public SyntheticGraphSource {
 public:
  // The arguments are ignored: whatever span or resolution the page asks for, it gets the same
  // fixed points, so the expected count does not hang on the width of the plot.
  GraphSeries Series(int64_t, int64_t, int64_t, int) override {
    GraphSeries s;
    for (int m = 0; m < 6; ++m) {
      GraphPoint p;
      p.timeMs = kFetchT0 + m * kFetchMinute;
      // The end is inclusive, one millisecond before the next roll-up starts: minute 0 covers 0 to
      // 59,999 ms after kFetchT0.
      p.endMs = p.timeMs + kFetchMinute - 1;
      // A full minute of readings 500 ms apart is 120.
      p.count = 120;
      p.values[kGraphVoltage] = {4900, 5000, 4950};
      s.points.push_back(p);
    }
    // Silent from 2:00 to 3:30: the roll-up of minute 2 is empty and left out, that of
    // minute 3 holds readings from 3:30 on.
    s.points.erase(s.points.begin() + 2);
    // Minutes 0, 1, 3, 4 and 5 remain. Minute 3 still carries its boundary time 3:00, which lies
    // inside the silence; moving it is left to the code under test.
    return s;
  }
};

class GraphReading : public ::testing::Test {
 protected:
  // Fills the session completely before the page sees the source, then shows the page and waits
  // for its first read. Six minutes at 500 ms are 720 steps, of which the 90 s silence takes 180.
  void Show(const std::shared_ptr<SyntheticGraphSource>& source) {
    const int64_t id = source->AddSession();
    for (int64_t t = kFetchT0; t < kFetchT0 + 6 * kFetchMinute; t += 500) {
      // The skipped range is half open: the last reading before the silence is at 1:59.5 and the
      // first one after it exactly at 3:30, the same instant at which the silence below ends.
      if (t >= kFetchT0 + 2 * kFetchMinute && t < kFetchT0 + 3 * kFetchMinute + 30'000) continue;
      source->Append(id, {t, BatteryStatus{}});
    }
    source->AddSilence(id, {kFetchT0 + 2 * kFetchMinute, kFetchT0 + 3 * kFetchMinute + 30'000});
    page.Create(nullptr);
    page.resize(800, 400);
    page.show();
    page.SetSource(source);
    page.SetLiveSession(id);
    // A fatal failure here leaves only Show, not the calling test, which goes on and fails at its
    // own checks.
    ASSERT_TRUE(WaitUntil([&] { return !page.fetching(); }));
  }

  CTABGRAPH page;
};

// The exception thrown while reading has to reach the page as text: its message is shown unchanged
// behind the page's own prefix, and the mean graph stays without points.
TEST_F(GraphReading, AFailingSourceIsReportedAndDrawsNothing) {
  Show(std::make_shared<FailingSource>());
  EXPECT_EQ(page.m_labelStatus->text(),
            QStringLiteral("그래프를 읽지 못했습니다: history.sqlite: database disk image is "
                           "malformed"));
  EXPECT_EQ(page.MeanGraph(kGraphVoltage)->dataCount(), 0);
}

TEST_F(GraphReading, ARollUpStartingInASilenceIsDrawnFromItsEndAndTheLineBreaksBefore) {
  Show(std::make_shared<MinuteRollupSource>());
  std::vector<std::pair<double, double>> data;
  const auto& d = *page.MeanGraph(kGraphVoltage)->data();
  for (auto it = d.constBegin(); it != d.constEnd(); ++it) data.emplace_back(it->key, it->value);
  // Plot keys are seconds since the epoch, while the source works in milliseconds.
  const double silenceFrom = double(kFetchT0 + 2 * kFetchMinute) / 1000;
  const double silenceTo = double(kFetchT0 + 3 * kFetchMinute + 30'000) / 1000;
  ASSERT_EQ(data.size(), 6U);  // five roll-ups and one break
  // Indices 0 and 1 are minutes 0 and 1, index 2 is the NaN that breaks the line, and index 3 is
  // minute 3, moved from 3:00 to 3:30.
  EXPECT_TRUE(std::isnan(data[2].second));
  EXPECT_DOUBLE_EQ(data[3].first, silenceTo);
  for (const auto& [key, value] : data) {
    // Both comparisons are strict, so a point may sit exactly on either edge of the silence. The
    // key of the NaN point is held to the same rule.
    EXPECT_FALSE(key > silenceFrom && key < silenceTo) << key;
  }
}

// Readings that break off: the storage fails after the first few.
class BreakingSource : public SyntheticGraphSource {
 public:
  void ForEachSample(int64_t session, int64_t fromMs, int64_t toMs,
                     const std::function<bool(const GraphSample&)>& visit) override {
    // The counter belongs to one call, so each new pass over the samples gets its ten readings
    // again before it breaks.
    int n = 0;
    SyntheticGraphSource::ForEachSample(session, fromMs, toMs, [&](const GraphSample& s) {
      // The increment comes before the test: readings 1 to 10 reach the visitor and the 11th
      // throws out through the base class's loop, so the failure comes when output has already
      // begun.
      if (++n > 10) throw std::runtime_error("history.sqlite: disk I/O error");
      return visit(s);
    });
  }
};

TEST(GraphExportRun, AStorageFailureIsReportedAndLeavesNoFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto source = std::make_shared<BreakingSource>();
  const int64_t id = source->AddSession();
  // One minute at 500 ms gives 120 readings, well past the ten after which the source fails.
  for (int64_t t = kFetchT0; t < kFetchT0 + kFetchMinute; t += 500) source->Append(id, {t, BatteryStatus{}});
  const std::string path = dir.filePath(QStringLiteral("out.csv")).toStdString();
  GraphExport run(source, id, kFetchT0, kFetchT0 + kFetchMinute, path);
  // The result is looked at only once Done() answers true.
  ASSERT_TRUE(WaitUntil([&] { return run.Done(); }));
  EXPECT_FALSE(run.result().ok);
  // The message is passed on without a prefix, unlike the page's status text.
  EXPECT_EQ(run.result().error, "history.sqlite: disk I/O error");
  // The whole folder is listed, not just out.csv, so a partial file left under another name would
  // fail the test too.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).empty());
}

}  // namespace
}  // namespace vornel
