// Drawing a week of 2-per-second readings on a plot 1600 pixels wide, offscreen: every
// sample handed to the plotting library, or the per-pixel roll-ups the graph page asks
// its source for. Counters: points drawn, and heap_MB, the heap the drawn plot holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>
#include <cstdlib>
#include <memory>

#include "views/graph_values.h"
#include "views/synthetic_graph_source.h"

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
void QCustomPlotDraw(benchmark::State& state, bool folded, bool smooth = true) {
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

void QtChartsDraw(benchmark::State& state, bool folded) {
  const Line line = VoltageLine(folded);
  const double before = HeapMb();
  auto* chart = new QChart;
  QChartView view(chart);
  view.resize(kWidth, kHeight);
  auto* series = new QLineSeries;
  chart->addSeries(series);
  auto* x = new QDateTimeAxis;
  auto* y = new QValueAxis;
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(x);
  series->attachAxis(y);
  auto* lo = new QLineSeries;
  auto* hi = new QLineSeries;
  if (folded) {
    auto* area = new QAreaSeries(hi, lo);
    area->setBrush(QColor(0, 0, 255, 40));
    chart->addSeries(area);
    area->attachAxis(x);
    area->attachAxis(y);
  }
  double heap = 0;
  for (auto _ : state) {
    QList<QPointF> mean;
    mean.reserve(line.keys.size());
    for (qsizetype i = 0; i < line.keys.size(); ++i) {
      mean.append({line.keys[i] * 1000.0, line.mean[i]});
    }
    series->replace(mean);
    if (folded) {
      QList<QPointF> los, his;
      for (qsizetype i = 0; i < line.keys.size(); ++i) {
        los.append({line.keys[i] * 1000.0, line.min[i]});
        his.append({line.keys[i] * 1000.0, line.max[i]});
      }
      lo->replace(los);
      hi->replace(his);
    }
    x->setRange(QDateTime::fromMSecsSinceEpoch(qint64(line.keys.front() * 1000)),
                QDateTime::fromMSecsSinceEpoch(qint64(line.keys.back() * 1000)));
    y->setRange(46, 52);
    QPixmap pixmap = view.grab();
    benchmark::DoNotOptimize(pixmap);
    if (heap == 0) heap = HeapMb() - before;
  }
  state.counters["points"] = double(line.keys.size());
  state.counters["heap_MB"] = heap;
}

void BM_QCustomPlotEverySample(benchmark::State& state) {
  QCustomPlotDraw(state, false);
}
void BM_QCustomPlotRollups(benchmark::State& state) {
  QCustomPlotDraw(state, true);
}
void BM_QCustomPlotRollupsPlain(benchmark::State& state) {
  QCustomPlotDraw(state, true, false);
}
void BM_QtChartsEverySample(benchmark::State& state) {
  QtChartsDraw(state, false);
}
void BM_QtChartsRollups(benchmark::State& state) {
  QtChartsDraw(state, true);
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
BENCHMARK(BM_QCustomPlotRollupsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtChartsRollups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QCustomPlotEverySample)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QtChartsEverySample)->Unit(benchmark::kMillisecond)->Iterations(3);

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
