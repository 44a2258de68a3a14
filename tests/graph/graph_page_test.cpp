// The graph page with real widgets offscreen, reading an in-memory source: which values
// it draws, the spans, gaps at silences, alarm bands, following live readings, the
// mouse-over text and the csv export.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <memory>

#include "graph/synthetic_graph_source.h"
#include "tests/support/qt_app.h"
#include "views/tab_graph.h"

namespace vornel {
namespace {

using test::WaitUntil;

// 2026-12-11T14:40:00.000Z
constexpr int64_t kT0 = 1'797'000'000'000;
// Source times and all of these are in milliseconds; the x axis of the plot is in seconds, hence
// the divisions by 1000 in the checks below.
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

// Raw integers as the source stores them. The page shows them scaled: 4972 is 49.72 V, -1234 is
// -12.34 A and -55 is -5.5 ℃, while the csv export writes them unscaled. The fields that are set
// differ from each other, so a swapped column shows up.
BatteryStatus Pack(uint16_t stateWord = 0) {
  BatteryStatus s;
  s.voltage = 4972;
  s.current = -1234;
  s.soc = 53;
  s.soh = 97;
  s.temperature = -55;
  s.stateWord = stateWord;
  s.dischargeMinutes = 193;
  s.remainCapacity = 5123;
  s.remainEnergy = 25474;
  return s;
}

struct Key {
  double key;
  double value;
};

// Copies the points out in key order, so back() is the newest one. The NaN points that break a
// line are copied as well, and callers that may meet a silence have to expect them.
std::vector<Key> Data(const QCPGraph* graph) {
  std::vector<Key> out;
  for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
    out.push_back({it->key, it->value});
  }
  return out;
}

// Formats in the local time zone, so the hover checks hold wherever the tests run. The csv checks
// expect UTC instead and don't use this.
QString TimeText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class GraphPage : public ::testing::Test {
 protected:
  // The page starts on an empty live session and its first read is waited out. Readings a test
  // adds later are not drawn until it calls Refresh, SetSpan or LiveDataArrived and then Settle.
  void SetUp() override {
    source = std::make_shared<SyntheticGraphSource>();
    session = source->AddSession();
    page.Create(nullptr);
    page.resize(1000, 500);
    page.show();
    page.SetSource(source);
    page.SetLiveSession(session);
    Settle();
  }

  // Waits until the page has drawn the answer to its last read.
  void Settle() {
    ASSERT_TRUE(WaitUntil([&] { return !page.fetching(); }));
  }

  // Readings every periodMs in [from, to), with the state word the function gives.
  void Fill(int64_t from, int64_t to, int64_t periodMs,
            const std::function<uint16_t(int64_t)>& stateWord = {}) {
    // The end is excluded, so two calls that share a boundary append no reading twice. Readings go
    // to whatever session the member names at that moment.
    for (int64_t t = from; t < to; t += periodMs) {
      // An empty function object tests false, which gives state word 0 and thus no alarm.
      source->Append(session, {t, Pack(stateWord ? stateWord(t) : 0)});
    }
  }

  // Lays the plot out so that pixels and times correspond.
  void Lay() {
    // Pending resize events have to be handled before the replot, and the replot has to be
    // immediate: a queued one would leave the axis rectangle and pixel conversions at their old
    // values.
    QApplication::processEvents();
    page.plot()->replot(QCustomPlot::rpImmediateRefresh);
  }

  double SpanSeconds() const { return page.plot()->xAxis->range().size(); }

  // Turns the wheel over the middle of the plot; 120 is one notch in Qt and a positive number
  // zooms in. The event is delivered synchronously, so the new range can be checked right after
  // the call.
  void Wheel(int steps) {
    Lay();
    const QPointF at = page.plot()->axisRect()->center();
    QWheelEvent event(at, page.plot()->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.plot(), &event);
  }

  std::shared_ptr<SyntheticGraphSource> source;
  int64_t session = 0;
  // Declared last and therefore destroyed first, while the fixture still holds the source.
  CTABGRAPH page;
};

TEST_F(GraphPage, DrawsTheChosenValuesInTheirUnitsAndNothingElse) {
  Fill(kT0, kT0 + 5 * kMinute, 500);
  page.Refresh();
  Settle();
  const auto voltage = Data(page.MeanGraph(kGraphVoltage));
  ASSERT_FALSE(voltage.empty());
  // The newest point carries the scaled value: 4972 / 100.
  EXPECT_DOUBLE_EQ(voltage.back().value, 49.72);
  EXPECT_DOUBLE_EQ(Data(page.MeanGraph(kGraphCurrent)).back().value, -12.34);
  EXPECT_TRUE(page.MeanGraph(kGraphVoltage)->visible());
  EXPECT_TRUE(page.ValueAxis(kGraphCurrent)->visible());
  EXPECT_FALSE(page.MeanGraph(kGraphTemperature)->visible());

  // No Refresh or Settle follows, so switching a value on or off has to take effect at once, and
  // the temperature points must already be there although they were hidden.
  page.SetValueShown(kGraphVoltage, false);
  page.SetValueShown(kGraphTemperature, true);
  EXPECT_FALSE(page.MeanGraph(kGraphVoltage)->visible());
  EXPECT_FALSE(page.ValueAxis(kGraphVoltage)->visible());
  EXPECT_TRUE(page.MeanGraph(kGraphTemperature)->visible());
  EXPECT_EQ(page.ValueAxis(kGraphTemperature)->label(), QStringLiteral("온도 [℃]"));
  EXPECT_DOUBLE_EQ(Data(page.MeanGraph(kGraphTemperature)).back().value, -5.5);
  // Each value's axis spans its own values: volts and amperes are both readable.
  EXPECT_TRUE(page.ValueAxis(kGraphCurrent)->range().contains(-12.34));
  // The current is constant at -12.34 A, so its axis stays narrower than 2 A. An axis shared with
  // the 49.72 V line would have to span more than 60.
  EXPECT_LT(page.ValueAxis(kGraphCurrent)->range().size(), 2);
}

struct SpanCase {
  const char* name;
  CTABGRAPH::Span span;
  double seconds;  // 0: the whole session
};

void PrintTo(const SpanCase& row, std::ostream* out) {
  *out << row.name;
}

// GraphPage is a plain fixture, so the parameter comes in through WithParamInterface instead of
// TestWithParam.
class GraphSpan : public GraphPage, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(GraphSpan, EndsAtTheNewestReadingAndCoversTheSpan) {
  // Fill excludes its end, so the newest reading is one 10 s step before 30 h. The range must end
  // at this reading, not at the end of the filled time.
  const int64_t last = kT0 + 30 * kHour - 10 * kSecond;
  Fill(kT0, kT0 + 30 * kHour, 10 * kSecond);
  page.SetSpan(GetParam().span);
  Settle();
  const QCPRange range = page.plot()->xAxis->range();
  EXPECT_DOUBLE_EQ(range.upper, double(last) / 1000);
  // For the whole session the span is the distance from first to last reading: 30 h less 10 s, or
  // 107,990 s.
  const double seconds = GetParam().seconds != 0 ? GetParam().seconds : double(last - kT0) / 1000;
  EXPECT_DOUBLE_EQ(range.size(), seconds);
  // The span buttons are indexed by the Span enum, so its order and that of the array have to
  // agree.
  EXPECT_TRUE(page.m_btnSpan[GetParam().span]->isChecked());
  // Never more points than about two per pixel, whatever the span.
  EXPECT_LE(page.MeanGraph(kGraphVoltage)->dataCount(), 2 * page.width());
  // The shortest span is the tight case: ten minutes at 10 s hold 61 readings. The upper limit
  // above bites from eight hours on, where 2881 readings have to be reduced to at most 2000
  // points.
  EXPECT_GT(page.MeanGraph(kGraphVoltage)->dataCount(), 50);
}

INSTANTIATE_TEST_SUITE_P(Spans, GraphSpan,
                         ::testing::Values(SpanCase{"TenMinutes", CTABGRAPH::kSpan10Min, 600},
                                           SpanCase{"OneHour", CTABGRAPH::kSpan1Hour, 3600},
                                           SpanCase{"EightHours", CTABGRAPH::kSpan8Hours, 28800},
                                           SpanCase{"OneDay", CTABGRAPH::kSpan24Hours, 86400},
                                           SpanCase{"WholeSession", CTABGRAPH::kSpanWhole, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The same silence is drawn once from single readings and once from roll-ups; only the first can
// promise the exact time of the point after it.
struct GapCase {
  const char* name;
  CTABGRAPH::Span span;
  bool everyReading;  // the first reading after the silence is drawn where it came
};

void PrintTo(const GapCase& row, std::ostream* out) {
  *out << row.name;
}

class GraphGap : public GraphPage, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GraphGap, ASilenceBreaksTheLineAndHoldsNoPoint) {
  const int64_t end = kT0 + 26 * kHour;
  // The silence lasts two minutes and ends three minutes before the data does, so even the
  // ten-minute span holds it with readings on both sides.
  const Silence silence{end - 5 * kMinute, end - 3 * kMinute};
  // Readings 10 s apart keep the long history small; the last half hour has one every 500 ms.
  Fill(kT0, end - 30 * kMinute, 10 * kSecond);
  // The extra millisecond makes the half-open Fill include the reading exactly at silence.fromMs.
  Fill(end - 30 * kMinute, silence.fromMs + 1, 500);
  source->AddSilence(session, silence);
  Fill(silence.toMs, end, 500);
  page.SetSpan(GetParam().span);
  Settle();
  const auto data = Data(page.MeanGraph(kGraphVoltage));
  bool broken = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (std::isnan(data[i].value)) {
      broken = true;
      // A break needs a real point on each side. These two checks are fatal because the lines
      // below index i - 1 and i + 1.
      ASSERT_GT(i, 0U);
      ASSERT_LT(i + 1, data.size());
      EXPECT_LE(data[i - 1].key, double(silence.fromMs) / 1000);
      EXPECT_GE(data[i + 1].key, double(silence.toMs) / 1000);
      // A roll-up's first point may lie later than the end of the silence, so equality is asked
      // only where single readings are drawn.
      if (GetParam().everyReading) {
        EXPECT_DOUBLE_EQ(data[i + 1].key, double(silence.toMs) / 1000);
      }
      // The NaN point only breaks the line; its own key may lie inside the silence.
      continue;
    }
    EXPECT_FALSE(data[i].key > double(silence.fromMs) / 1000 &&
                 data[i].key < double(silence.toMs) / 1000)
        << "a point at " << data[i].key << " inside the silence";
  }
  EXPECT_TRUE(broken) << "the line runs across the silence";
  // One minute into the two-minute silence the text is the time and the no-answer note, with no
  // values from the neighbouring points.
  EXPECT_EQ(page.HoverTextAt(silence.fromMs + kMinute),
            TimeText(silence.fromMs + kMinute) + QStringLiteral("  응답 없음"));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GraphGap,
                         ::testing::Values(GapCase{"EveryReading", CTABGRAPH::kSpan10Min, true},
                                           GapCase{"RolledUp", CTABGRAPH::kSpan24Hours, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GraphPage, ARaisedAlarmIsAShadedBandOverItsTime) {
  const int64_t raised = kT0 + 2 * kMinute, cleared = kT0 + 4 * kMinute;
  Fill(kT0, kT0 + 6 * kMinute, 500,
       [&](int64_t t) { return t >= raised && t < cleared ? uint16_t(1U << 4) : uint16_t(0); });
  page.Refresh();
  Settle();
  std::vector<QCPItemRect*> bands;
  for (int i = 0; i < page.plot()->itemCount(); ++i) {
    auto* rect = qobject_cast<QCPItemRect*>(page.plot()->item(i));
    // The plot may hold other items, so only rectangles that carry the alarmBit property count as
    // bands.
    if (rect != nullptr && rect->property("alarmBit").isValid()) bands.push_back(rect);
  }
  ASSERT_EQ(bands.size(), 1U);
  EXPECT_EQ(bands[0]->property("alarmBit").toInt(), 4);
  EXPECT_DOUBLE_EQ(bands[0]->topLeft->coords().x(), double(raised) / 1000);
  // The band ends at the first reading without the bit, at 4:00, not at the last one with it, at
  // 3:59.5.
  EXPECT_DOUBLE_EQ(bands[0]->bottomRight->coords().x(), double(cleared) / 1000);
  EXPECT_NE(bands[0]->brush().style(), Qt::NoBrush);
  // One minute after the alarm is raised the hover text ends with the name for bit 4; one minute
  // into the session, before it is raised, no alarm is mentioned.
  EXPECT_TRUE(page.HoverTextAt(raised + kMinute).endsWith(QStringLiteral("알람: 고온도")));
  EXPECT_FALSE(page.HoverTextAt(kT0 + kMinute).contains(QStringLiteral("알람")));
}

TEST_F(GraphPage, FollowsNewReadingsUntilTheOperatorZoomsAndAgainWhenAsked) {
  Fill(kT0, kT0 + 20 * kMinute, 500);
  page.Refresh();
  Settle();
  ASSERT_TRUE(page.following());
  Fill(kT0 + 20 * kMinute, kT0 + 21 * kMinute, 500);
  page.LiveDataArrived();
  Settle();
  // While following, the right edge moves to the newest reading, 500 ms before the end of the
  // filled time.
  EXPECT_DOUBLE_EQ(page.plot()->xAxis->range().upper, double(kT0 + 21 * kMinute - 500) / 1000);

  Wheel(2);  // zoom in
  EXPECT_FALSE(page.following());
  EXPECT_FALSE(page.m_btnFollow->isChecked());
  const QCPRange zoomed = page.plot()->xAxis->range();
  // The default span is 600 s, so anything smaller shows that the wheel zoomed in.
  EXPECT_LT(zoomed.size(), 600);
  Fill(kT0 + 21 * kMinute, kT0 + 22 * kMinute, 500);
  page.LiveDataArrived();
  Settle();
  // The new minute of readings must leave the operator's range exactly as it was.
  EXPECT_EQ(page.plot()->xAxis->range(), zoomed);
  // The zoomed span is fetched anew at its own resolution.
  EXPECT_TRUE(WaitUntil([&] {
    // The first read reached back about ten minutes. Points starting no more than 1 s left of the
    // zoomed range can come only from a new read of that range.
    const auto data = Data(page.MeanGraph(kGraphVoltage));
    return !data.empty() && data.front().key >= zoomed.lower - 1;
  }));

  page.m_btnFollow->click();
  Settle();
  EXPECT_TRUE(page.following());
  EXPECT_DOUBLE_EQ(page.plot()->xAxis->range().upper, double(kT0 + 22 * kMinute - 500) / 1000);
  // Following again restores the ten-minute span as well as the newest right edge; the zoomed
  // width is not kept.
  EXPECT_DOUBLE_EQ(page.plot()->xAxis->range().size(), 600);
}

TEST_F(GraphPage, TheMouseOverTheGraphShowsTheTimeAndTheValuesThere) {
  const int64_t at = kT0 + 5 * kMinute;
  // Readings stand 5 s apart so that the mouse can hit one: 600 s across a plot less than 1000
  // pixels wide is more than 0.6 s per pixel, and at 500 ms rounding to a whole pixel could land
  // on a neighbour.
  Fill(kT0, kT0 + 10 * kMinute, 5 * kSecond);
  page.SetValueShown(kGraphSoc, true);
  page.Refresh();
  Settle();
  // coordToPixel uses the current layout and range, so the plot has to be laid out first.
  Lay();
  const double x = page.plot()->xAxis->coordToPixel(double(at) / 1000);
  // The move itself, as the system hands it to the plot: a platform without a pointer of its
  // own (Windows' minimal one, which the tests there use) moves none for QTest.
  const QPointF pos(std::round(x), page.plot()->axisRect()->center().y());
  QMouseEvent move(QEvent::MouseMove, pos, page.plot()->mapToGlobal(pos), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(page.plot(), &move);
  // The label is waited for, as its text need not be set by the time sendEvent returns.
  EXPECT_TRUE(WaitUntil([&] { return !page.m_labelHover->text().isEmpty(); }));
  // Only the shown values appear: voltage and current are on from the start, SOC was switched on
  // above, and temperature stays out.
  EXPECT_EQ(page.m_labelHover->text(),
            TimeText(at) + QStringLiteral("  전압 49.72 V  전류 -12.34 A  SOC 53 %"));
}

TEST_F(GraphPage, RolledUpPointsShowTheirMeanAndRange) {
  for (int64_t t = kT0; t < kT0 + 30 * kHour; t += 10 * kSecond) {
    BatteryStatus s = Pack();
    // Readings alternate between 49.00 and 50.00 V. The whole session has 10,800 readings for at
    // most 2000 points, so a point covers several of them and its mean lies midway, at 49.50, with
    // both extremes as its range.
    s.voltage = (t / (10 * kSecond)) % 2 == 0 ? 4900 : 5000;
    source->Append(session, {t, s});
  }
  page.SetSpan(CTABGRAPH::kSpanWhole);
  Settle();
  const QString text = page.HoverTextAt(kT0 + 10 * kHour);
  EXPECT_TRUE(text.contains(QStringLiteral("전압 49.50 (49.00~50.00) V"))) << text.toStdString();
}

class GraphExportTest : public GraphPage {
 protected:
  void SetUp() override {
    GraphPage::SetUp();
    ASSERT_TRUE(dir.isValid());
    // Stands in for the file dialog, which would block the test. The name is read when the button
    // is clicked, so a test sets chosen after SetUp; left empty, it acts as a cancelled dialog.
    page.SetFileNameChooser([this](QWidget*, const QString& suggested) {
      suggestedName = suggested;
      return chosen;
    });
  }

  QString Export() {
    page.m_btnExport->click();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(WaitUntil([&] { return !page.exportRunning(); }));
    return page.m_labelStatus->text();
  }

  static QString Read(const QString& path) {
    QFile file(path);
    // A file that can't be opened reads as empty text, so the caller's line count fails instead of
    // the helper.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir dir;
  QString chosen;
  QString suggestedName;
};

TEST_F(GraphExportTest, WritesTheShownSpanAsVornelCliCsvRecords) {
  Fill(kT0, kT0 + 30 * kMinute, 500);
  page.Refresh();  // the last ten minutes: from kT0 + 20 min - 0.5 s
  Settle();
  chosen = dir.filePath(QStringLiteral("out.csv"));
  QFile old(chosen);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // The target already exists, so the export has to replace it completely: a leftover line would
  // upset the count or the header. It is closed before the export, since an open file can block
  // replacement on Windows.
  old.write("an older file\n");
  old.close();

  const QString status = Export();
  const QStringList lines = Read(chosen).split('\n', Qt::SkipEmptyParts);
  // Both ends of the span are written: 600 s at 500 ms are 1200 steps, hence 1201 records, plus
  // the header. The check is fatal because lines are indexed below.
  ASSERT_EQ(lines.size(), 1 + 1201);
  EXPECT_EQ(lines[0], QStringLiteral("time,id,voltage,current,soc,soh,temperature,stateWord,"
                                     "chargeMinutes,dischargeMinutes,remainCapacity,"
                                     "remainEnergy,stale"));
  // kT0 is 14:40:00 UTC, and 20 minutes less half a second later is 14:59:59.500. Values are the
  // raw integers from Pack, not the scaled ones on the page.
  EXPECT_EQ(lines[1], QStringLiteral("2026-12-11T14:59:59.500Z,60,4972,-1234,53,97,-55,0,0,193,"
                                     "5123,25474,0"));
  EXPECT_EQ(lines.back(), QStringLiteral("2026-12-11T15:09:59.500Z,60,4972,-1234,53,97,-55,0,0,193,"
                                         "5123,25474,0"));
  EXPECT_TRUE(status.contains(QStringLiteral("1201개")));
  EXPECT_TRUE(suggestedName.endsWith(QStringLiteral(".csv")));
  // The exact list also rules out a temporary file left beside the result.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.csv"});
}

TEST_F(GraphExportTest, AFolderThatCannotBeWrittenIsReportedAndLeavesNothing) {
  Fill(kT0, kT0 + kMinute, 500);
  page.Refresh();
  Settle();
  // The folder "missing" is never created, so the file cannot be opened for writing.
  chosen = dir.filePath(QStringLiteral("missing/out.csv"));
  const QString status = Export();
  EXPECT_TRUE(status.startsWith(QStringLiteral("내보내기 실패: "))) << status.toStdString();
  EXPECT_TRUE(status.contains(chosen)) << status.toStdString();
  // After a failure the operator must be able to try again.
  EXPECT_TRUE(page.m_btnExport->isEnabled());
  // Directories are listed too, so an export that created the missing folder would fail here.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).empty());
}

TEST_F(GraphExportTest, NoFileNameChosenWritesNothing) {
  Fill(kT0, kT0 + kMinute, 500);
  page.Refresh();
  Settle();
  page.m_btnExport->click();
  // Checked right after the click, without waiting: with no name, no export may start at all.
  EXPECT_FALSE(page.exportRunning());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).empty());
}

TEST_F(GraphPage, ShowsAChosenSessionAndTheCurrentOneAgain) {
  Fill(kT0, kT0 + 10 * kMinute, 500);
  source->EndSession(session);
  const int64_t older = session;
  // Fill writes to the member session, so from here on readings go to the new one; older keeps the
  // number of the first.
  session = source->AddSession("SIM2", "61");
  Fill(kT0 + kHour, kT0 + kHour + 10 * kMinute, 500);
  page.SetLiveSession(session);
  Settle();
  EXPECT_EQ(page.shownSession(), session);

  page.m_comboSession->showPopup();
  page.m_comboSession->hidePopup();
  Settle();
  // Two sessions plus the entry for the current one make three. The newest session, SIM2,
  // therefore stands at index 1.
  ASSERT_EQ(page.m_comboSession->count(), 3);  // current, then newest first
  EXPECT_TRUE(page.m_comboSession->itemText(1).contains(QStringLiteral("SIM2")));
  page.ChooseSession(older);
  Settle();
  EXPECT_EQ(page.shownSession(), older);
  // The range ends at the older session's own newest reading, not at the live session's, which is
  // an hour later.
  EXPECT_DOUBLE_EQ(page.plot()->xAxis->range().upper, double(kT0 + 10 * kMinute - 500) / 1000);
  // Zero selects the live session rather than a particular number.
  page.ChooseSession(0);
  Settle();
  EXPECT_EQ(page.shownSession(), session);
}

TEST_F(GraphPage, ShowsTheReportOfTheChosenSession) {
  // 12.34 A out for 599.5 s, then a session with nothing in it.
  Fill(kT0, kT0 + 10 * kMinute, 500);
  source->EndSession(session);
  const int64_t counted = session;
  const int64_t empty = source->AddSession("SIM2", "61");
  page.ChooseSession(counted);
  Settle();
  // 12.34 A × 599.5 s / 3600 is 2.05495 Ah, shown as 2.0550. The time is 599.5 s because the last
  // of the readings comes 500 ms before the ten minutes are up. The current is negative, so all of
  // it counts as discharge and charge stays at zero.
  EXPECT_TRUE(page.m_labelReport->text().startsWith(
      QStringLiteral("충전 0.0000 Ah 0.000 Wh   방전 2.0550 Ah ")))
      << page.m_labelReport->text().toStdString();
  EXPECT_TRUE(page.m_labelReport->toolTip().contains(QStringLiteral("capacity check")));
  page.ChooseSession(empty);
  Settle();
  // A session without readings must say so instead of showing zeros or keeping the previous
  // session's report.
  EXPECT_EQ(page.m_labelReport->text(), QStringLiteral("세션 보고: 값 없음"));
}

TEST_F(GraphPage, EveryControlHasAnAccessibleName) {
  for (QWidget* w : page.findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(w) != nullptr ||
                         qobject_cast<QComboBox*>(w) != nullptr ||
                         qobject_cast<QListWidget*>(w) != nullptr ||
                         qobject_cast<QCustomPlot*>(w) != nullptr || qobject_cast<QLabel*>(w);
    // findChildren goes down through every level. The parent test keeps only the page's own
    // controls and leaves out widgets that Qt builds inside them, such as a combo box's list.
    if (control && w->parent() == &page) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr);
      EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
    }
  }
  // A combo box's name is its value: the session list is named by its label.
  QStringList labels;
  // Each relation pairs an accessible object with its role; asking for Label yields the objects
  // that label the combo box. Exactly one is expected, carrying the session caption.
  for (const auto& [label, relation] :
       QAccessible::queryAccessibleInterface(page.m_comboSession)->relations(QAccessible::Label)) {
    labels << label->text(QAccessible::Name);
  }
  EXPECT_EQ(labels, QStringList{QStringLiteral("세션")});
}

}  // namespace
}  // namespace vornel
