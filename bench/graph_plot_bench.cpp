// Drawing a week of 2-per-second readings on a plot 1600 pixels wide, offscreen: every
// sample handed to QCustomPlot, or the per-pixel roll-ups the graph page asks its source
// for, and the graph page itself. Counters: points drawn, and the heap the drawn plot holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "graph/graph_values.h"
#include "graph/synthetic_graph_source.h"
#include "views/tab_graph.h"

namespace vornel {
namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 500;
constexpr int64_t kWeekMs = 7LL * 24 * 3600 * 1000;
constexpr int64_t kStartMs = 1'797'000'000'000;

SyntheticGraphSource& Week() {
  static SyntheticGraphSource* source = [] {
    auto* s = new SyntheticGraphSource;
    const int64_t id = s->AddSession();
    s->FillCycling(id, kStartMs, kWeekMs, 500);
    return s;
  }();
  return *source;
}

double HeapMb() {
  // Large blocks are mapped on their own and counted apart from the arena.
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

struct Line {
  QVector<double> keys, mean, min, max;
};

// Voltage in volts against seconds; every sample, or the roll-ups for the width.
Line VoltageLine(bool folded) {
  Line line;
  if (folded) {
    const GraphSeries series = Week().Series(1, kStartMs, kStartMs + kWeekMs, kWidth);
    for (const GraphPoint& p : series.points) {
      line.keys.push_back(double(p.timeMs) / 1000.0);
      line.mean.push_back(p.values[kGraphVoltage].mean * 0.01);
      line.min.push_back(p.values[kGraphVoltage].min * 0.01);
      line.max.push_back(p.values[kGraphVoltage].max * 0.01);
    }
  } else {
    Week().ForEachSample(1, kStartMs, kStartMs + kWeekMs, [&](const GraphSample& s) {
      line.keys.push_back(double(s.timeMs) / 1000.0);
      line.mean.push_back(s.status.voltage * 0.01);
      return true;
    });
  }
  return line;
}

// The plot is built once, as the page keeps its plot; each iteration hands it the data and
// renders it. heap_MB: the heap held from before the plot was built to after the first render.
void QCustomPlotDraw(benchmark::State& state, bool folded, bool smooth) {
  const Line line = VoltageLine(folded);
  const double before = HeapMb();
  QCustomPlot plot;
  plot.resize(kWidth, kHeight);
  if (!smooth) plot.setNotAntialiasedElements(QCP::aeAll);
  plot.xAxis->setTicker(QSharedPointer<QCPAxisTickerDateTime>::create());
  QCPGraph* mean = plot.addGraph();
  QCPGraph* lo = folded ? plot.addGraph() : nullptr;
  QCPGraph* hi = folded ? plot.addGraph() : nullptr;
  if (folded) {
    hi->setChannelFillGraph(lo);
    hi->setBrush(QColor(0, 0, 255, 40));
  }
  double heap = 0;
  for (auto _ : state) {
    mean->setData(line.keys, line.mean, true);
    if (folded) {
      lo->setData(line.keys, line.min, true);
      hi->setData(line.keys, line.max, true);
    }
    plot.rescaleAxes();
    QPixmap pixmap = plot.toPixmap(kWidth, kHeight);
    benchmark::DoNotOptimize(pixmap);
    if (heap == 0) heap = HeapMb() - before;
  }
  state.counters["points"] = double(line.keys.size());
  state.counters["heap_MB"] = heap;
}

void BM_QCustomPlotEverySample(benchmark::State& state) {
  QCustomPlotDraw(state, false, false);
}
void BM_QCustomPlotRollupsSmooth(benchmark::State& state) {
  QCustomPlotDraw(state, true, true);
}
void BM_QCustomPlotRollups(benchmark::State& state) {
  QCustomPlotDraw(state, true, false);
}

// The page reads on its own thread and draws when the answer comes.
void WaitForDraw(const CTABGRAPH& page) {
  while (page.fetching()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// What the window does: the graph page over a 7-day session with voltage and current
// shown, its plot 1600 pixels wide; each iteration reads the whole session (on the page's
// reading thread) and draws it.
// page_heap_MB: the heap the page holds once it has drawn, its paint buffers included (the
// source's own not counted); data_heap_MB: the part of it that the week's data adds.
void BM_GraphPageWeek(benchmark::State& state) {
  auto source = std::shared_ptr<GraphSource>(&Week(), [](GraphSource*) {});
  const double before = HeapMb();
  CTABGRAPH page;
  page.Create(nullptr);
  page.SetSpan(CTABGRAPH::kSpanWhole);
  page.show();
  // The plot is as wide as asked: the page is widened by what lies beside the plot area.
  page.resize(kWidth + 400, kHeight + 100);
  QApplication::processEvents();
  page.plot()->replot(QCustomPlot::rpImmediateRefresh);
  const int extra = page.plot()->axisRect()->width() - kWidth;
  page.resize(page.width() - extra, page.height());
  QApplication::processEvents();
  page.plot()->replot(QCustomPlot::rpImmediateRefresh);
  const double empty = HeapMb();
  page.SetSource(source);
  WaitForDraw(page);
  page.plot()->replot(QCustomPlot::rpImmediateRefresh);
  const double heap = HeapMb() - before;
  const double data = HeapMb() - empty;
  for (auto _ : state) {
    page.Refresh();
    WaitForDraw(page);
    page.plot()->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["plot_px"] = page.plot()->axisRect()->width();
  state.counters["points"] = double(page.MeanGraph(kGraphVoltage)->dataCount());
  state.counters["page_heap_MB"] = heap;
  state.counters["data_heap_MB"] = data;
}
// The fetch alone: a week folded into one point per pixel from the minute roll-ups.
void BM_FetchWeekRollups(benchmark::State& state) {
  Week();
  for (auto _ : state) {
    GraphSeries series = Week().Series(1, kStartMs, kStartMs + kWeekMs, kWidth);
    benchmark::DoNotOptimize(series);
  }
}

BENCHMARK(BM_FetchWeekRollups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCustomPlotRollups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCustomPlotRollupsSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphPageWeek)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_QCustomPlotEverySample)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vornel

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
