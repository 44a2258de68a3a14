#include "views/tab_graph.h"

#include <qcustomplot.h>
#include <QButtonGroup>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/graph_export.h"
#include "graph/graph_fetcher.h"
#include "graph/graph_report.h"

namespace vornel {

namespace {

constexpr std::array<int64_t, CTABGRAPH::kSpanCount> kSpanMs = {
    10LL * 60'000, 3'600'000, 8LL * 3'600'000, 24LL * 3'600'000, 0};
constexpr std::array<const char*, CTABGRAPH::kSpanCount> kSpanCaptions = {"10분", "1시간", "8시간",
                                                                          "24시간", "전체"};
constexpr std::array<const char*, CTABGRAPH::kSpanCount> kSpanNames = {
    "최근 10분", "최근 1시간", "최근 8시간", "최근 24시간", "세션 전체"};

// One colour per value, told apart on a white plot.
constexpr std::array<QRgb, kGraphValueCount> kValueColours = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0x9467bd, 0xff7f0e,
    0x7f7f7f, 0x17becf, 0xbcbd22, 0x8c564b, 0xe377c2};

// Alarm bands: warm colours, light enough to see the lines through.
constexpr std::array<QRgb, kAlarmCount> kAlarmColours = {0xe53935, 0x8e24aa, 0xfb8c00, 0xf4511e,
                                                         0xd81b60, 0x3949ab, 0x6d4c41};

constexpr int kMinPlotWidth = 100;
// How often a session being recorded has its report read again.
constexpr std::chrono::seconds kReportEvery{10};

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString AxisLabel(const GraphValueInfo& info) {
  return info.unit.empty() ? Utf8(info.caption)
                           : Utf8(info.caption) + QStringLiteral(" [") + Utf8(info.unit) + ']';
}

QString TimeText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

double Key(int64_t ms) {
  return double(ms) / 1000.0;
}

int64_t Ms(double key) {
  return static_cast<int64_t>(std::llround(key * 1000.0));
}

QString ValueText(GraphValue v, double raw) {
  const GraphValueInfo& info = kGraphValues[v];
  if (v == kGraphStateWord) {
    return QString::number(static_cast<qulonglong>(std::llround(raw)), 16);
  }
  return QString::number(raw * info.scale, 'f', info.decimals);
}

// The silence that holds t strictly inside, or null.
const Silence* SilenceAt(const std::vector<Silence>& silences, int64_t t) {
  for (const Silence& s : silences) {
    if (s.fromMs < t && t < s.toMs) return &s;
  }
  return nullptr;
}

// A combo box that reads the sessions anew each time it drops down.
class SessionComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> beforePopup;

  void showPopup() override {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
  }
};

}  // namespace

CTABGRAPH::CTABGRAPH(QWidget* parent) : QWidget(parent) {
  refetchTimer_.setSingleShot(true);
  refetchTimer_.setInterval(30);
  connect(&refetchTimer_, &QTimer::timeout, this, &CTABGRAPH::Update);
  chooseFileName_ = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("CSV로 내보내기"), suggested,
                                        QStringLiteral("CSV (*.csv)"));
  };
}

CTABGRAPH::~CTABGRAPH() {
  delete exportDone_;
  export_.reset();  // cancels and waits for the writer before the source may go
  fetched_.reset();
  fetcher_.reset();
}

bool CTABGRAPH::Create(QWidget* parent) {
  hide();
  setParent(parent);
  BuildControls();
  BuildPlot();
  return true;
}

void CTABGRAPH::BuildControls() {
  setAccessibleName(QStringLiteral("그래프"));
  auto* combo = new SessionComboBox(this);
  combo->beforePopup = [this] { ReloadSessions(); };
  combo->setAccessibleName(QStringLiteral("세션"));
  combo->setToolTip(QStringLiteral("그래프로 볼 세션"));
  combo->addItem(QStringLiteral("현재 세션"), QVariant::fromValue<qlonglong>(0));
  connect(combo, &QComboBox::activated, this,
          [this, combo](int index) { ChooseSession(combo->itemData(index).toLongLong()); });
  m_comboSession = combo;

  // The label names the list for a screen reader too: a combo box's own name is its value.
  auto* sessionLabel = new QLabel(QStringLiteral("세션"), this);
  sessionLabel->setBuddy(m_comboSession);
  auto* top = new QHBoxLayout;
  top->addWidget(sessionLabel);
  top->addWidget(m_comboSession, 1);
  auto* spans = new QButtonGroup(this);
  for (int s = 0; s < kSpanCount; ++s) {
    auto* button = new QPushButton(QString::fromUtf8(kSpanCaptions[s]), this);
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setAccessibleName(QString::fromUtf8(kSpanNames[s]));
    button->setToolTip(QString::fromUtf8(kSpanNames[s]));
    spans->addButton(button, s);
    top->addWidget(button);
    m_btnSpan[s] = button;
  }
  m_btnSpan[span_]->setChecked(true);
  connect(spans, &QButtonGroup::idClicked, this, [this](int s) { SetSpan(static_cast<Span>(s)); });

  m_btnFollow = new QPushButton(QStringLiteral("실시간"), this);
  m_btnFollow->setCheckable(true);
  m_btnFollow->setChecked(true);
  m_btnFollow->setAutoDefault(false);
  m_btnFollow->setAccessibleName(QStringLiteral("실시간 따라가기"));
  m_btnFollow->setToolTip(QStringLiteral("새 값이 오는 대로 따라갑니다"));
  connect(m_btnFollow, &QPushButton::clicked, this, [this](bool on) {
    if (on) {
      FollowLive();
    } else {
      following_ = false;
    }
  });
  top->addWidget(m_btnFollow);

  m_btnExport = new QPushButton(QStringLiteral("EXPORT"), this);
  m_btnExport->setAutoDefault(false);
  m_btnExport->setAccessibleName(QStringLiteral("보이는 구간을 CSV로 내보내기"));
  m_btnExport->setToolTip(QStringLiteral("보이는 구간의 값을 CSV 파일로 저장합니다"));
  connect(m_btnExport, &QPushButton::clicked, this, &CTABGRAPH::OnBnClickedBtnExport);
  top->addWidget(m_btnExport);

  m_listValues = new QListWidget(this);
  m_listValues->setAccessibleName(QStringLiteral("그래프에 그릴 값"));
  for (int v = 0; v < kGraphValueCount; ++v) {
    auto* item = new QListWidgetItem(AxisLabel(kGraphValues[v]), m_listValues);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(v == kGraphVoltage || v == kGraphCurrent ? Qt::Checked : Qt::Unchecked);
    item->setForeground(QColor(kValueColours[v]));
  }
  m_listValues->setMaximumWidth(m_listValues->sizeHintForColumn(0) + 30);
  connect(m_listValues, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const auto v = static_cast<GraphValue>(m_listValues->row(item));
    const bool shown = item->checkState() == Qt::Checked;
    lines_[v].axis->setVisible(shown);
    for (QCPGraph* g : {lines_[v].mean, lines_[v].low, lines_[v].high}) g->setVisible(shown);
    Draw();
  });

  m_plot = new QCustomPlot(this);
  m_plot->setAccessibleName(QStringLiteral("값의 시간 그래프"));
  m_plot->setMinimumSize(kMinPlotWidth, 80);
  m_labelHover = new QLabel(this);
  m_labelHover->setAccessibleName(QStringLiteral("마우스 위치의 시간과 값"));
  m_labelHover->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_labelStatus = new QLabel(this);
  m_labelStatus->setAccessibleName(QStringLiteral("내보내기 상태"));
  m_labelReport = new QLabel(this);
  m_labelReport->setAccessibleName(QStringLiteral("세션 보고"));
  m_labelReport->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* middle = new QHBoxLayout;
  middle->addWidget(m_listValues);
  middle->addWidget(m_plot, 1);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(4, 4, 4, 4);
  page->addLayout(top);
  page->addLayout(middle, 1);
  page->addWidget(m_labelHover);
  page->addWidget(m_labelStatus);
  page->addWidget(m_labelReport);
}

void CTABGRAPH::BuildPlot() {
  QCustomPlot& plot = *m_plot;
  // Plain lines draw a week's roll-ups about three times faster than smoothed ones.
  plot.setNotAntialiasedElements(QCP::aeAll);
  plot.setAntialiasedElements(QCP::aeItems);
  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setDateTimeFormat(QStringLiteral("MM-dd\nHH:mm:ss"));
  plot.xAxis->setTicker(ticker);
  plot.yAxis->setVisible(false);
  plot.addLayer(QStringLiteral("bands"), plot.layer(QStringLiteral("grid")), QCustomPlot::limBelow);

  QCPAxisRect* rect = plot.axisRect();
  for (int v = 0; v < kGraphValueCount; ++v) {
    Line& line = lines_[v];
    const QColor colour(kValueColours[v]);
    line.axis = rect->addAxis(v % 2 == 0 ? QCPAxis::atLeft : QCPAxis::atRight);
    line.axis->setLabel(AxisLabel(kGraphValues[v]));
    line.axis->setLabelColor(colour);
    line.axis->setTickLabelColor(colour);
    line.axis->setBasePen(QPen(colour));
    line.axis->setTickPen(QPen(colour));
    line.axis->setSubTickPen(QPen(colour));
    line.axis->grid()->setVisible(false);
    line.low = plot.addGraph(plot.xAxis, line.axis);
    line.high = plot.addGraph(plot.xAxis, line.axis);
    line.mean = plot.addGraph(plot.xAxis, line.axis);
    QColor fill = colour;
    fill.setAlpha(50);
    line.low->setPen(Qt::NoPen);
    line.high->setPen(Qt::NoPen);
    line.high->setBrush(fill);
    line.high->setChannelFillGraph(line.low);
    line.mean->setPen(QPen(colour, 1.5));
    line.mean->setName(AxisLabel(kGraphValues[v]));
    const bool shown = m_listValues->item(v)->checkState() == Qt::Checked;
    line.axis->setVisible(shown);
    for (QCPGraph* g : {line.mean, line.low, line.high}) g->setVisible(shown);
  }
  plot.setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  rect->setRangeDrag(Qt::Horizontal);
  rect->setRangeZoom(Qt::Horizontal);
  rect->setRangeDragAxes(plot.xAxis, nullptr);
  rect->setRangeZoomAxes(plot.xAxis, nullptr);
  connect(plot.xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
          [this](const QCPRange&) {
            if (!settingRange_) OnRangeChangedByOperator();
          });
  connect(&plot, &QCustomPlot::mouseMove, this, &CTABGRAPH::OnMouseMove);
}

void CTABGRAPH::SetSource(std::shared_ptr<GraphSource> source) {
  fetched_.reset();
  fetcher_.reset();
  source_ = std::move(source);
  if (source_ != nullptr) {
    fetcher_ = std::make_unique<GraphFetcher>(source_);
    fetched_ = std::make_unique<ReadyNotifier>(fetcher_->wakeFd(), this);
    connect(fetched_.get(), &ReadyNotifier::activated, this, &CTABGRAPH::OnFetched);
  }
  listSessions_ = true;
  reportDue_ = true;
  Refresh();
}

void CTABGRAPH::SetLiveSession(int64_t session) {
  liveSession_ = session;
  listSessions_ = true;
  reportDue_ = true;
  if (chosenSession_ == 0) Refresh();
}

void CTABGRAPH::LiveDataArrived() {
  if (!following_) return;
  if (chosenSession_ != 0 && chosenSession_ != liveSession_) return;
  // The report reads the whole session: while it grows, now and then is enough.
  if (std::chrono::steady_clock::now() - reportAsked_ >= kReportEvery) reportDue_ = true;
  Refresh();
}

void CTABGRAPH::Refresh() {
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  Update();
}

void CTABGRAPH::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) Update();
}

void CTABGRAPH::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A wider plot wants more points.
  if (isVisible()) refetchTimer_.start();
}

void CTABGRAPH::ReloadSessions() {
  listSessions_ = true;
  Update();
}

void CTABGRAPH::FillSessions(const std::vector<GraphSession>& sessions) {
  const qlonglong keep = m_comboSession->currentData().toLongLong();
  m_comboSession->clear();
  m_comboSession->addItem(QStringLiteral("현재 세션"), QVariant::fromValue<qlonglong>(0));
  for (const GraphSession& s : sessions) {
    QString text =
        QStringLiteral("#%1  %2 – %3  %4  ID %5")
            .arg(s.id)
            .arg(TimeText(s.startMs), s.live ? QStringLiteral("기록 중") : TimeText(s.endMs),
                 QString::fromStdString(s.port), QString::fromStdString(s.batteryId));
    m_comboSession->addItem(text, QVariant::fromValue<qlonglong>(s.id));
  }
  const int index = m_comboSession->findData(QVariant::fromValue(keep));
  m_comboSession->setCurrentIndex(std::max(index, 0));
}

void CTABGRAPH::ChooseSession(int64_t session) {
  chosenSession_ = session;
  reportDue_ = true;
  const int index = m_comboSession->findData(QVariant::fromValue<qlonglong>(session));
  if (index >= 0) m_comboSession->setCurrentIndex(index);
  FollowLive();
}

void CTABGRAPH::SetSpan(Span span) {
  span_ = span;
  m_btnSpan[span]->setChecked(true);
  FollowLive();
}

void CTABGRAPH::SetValueShown(GraphValue value, bool shown) {
  m_listValues->item(value)->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
}

bool CTABGRAPH::ValueShown(GraphValue value) const {
  return m_listValues->item(value)->checkState() == Qt::Checked;
}

void CTABGRAPH::FollowLive() {
  following_ = true;
  m_btnFollow->setChecked(true);
  Refresh();
}

void CTABGRAPH::Update() {
  stale_ = false;
  GraphRequest r;
  r.generation = ++posted_;
  r.chosenSession = chosenSession_;
  r.liveSession = liveSession_;
  r.follow = following_;
  r.spanMs = kSpanMs[span_];
  r.fromMs = viewFromMs_;
  r.toMs = viewToMs_;
  r.pixelWidth = std::max(m_plot->axisRect()->width(), kMinPlotWidth);
  r.listSessions = std::exchange(listSessions_, false);
  r.report = std::exchange(reportDue_, false);
  if (r.report) reportAsked_ = std::chrono::steady_clock::now();
  if (fetcher_ == nullptr) {
    GraphView empty;
    empty.generation = r.generation;
    empty.sessions.emplace();
    Apply(std::move(empty));
    return;
  }
  fetcher_->Post(r);
}

void CTABGRAPH::OnFetched() {
  std::optional<GraphView> view = fetcher_ != nullptr ? fetcher_->Take() : std::nullopt;
  if (!view) return;
  if (view->sessions) FillSessions(*view->sessions);
  // An answer to an older request: a newer one is on its way.
  if (view->generation != posted_) return;
  Apply(std::move(*view));
}

void CTABGRAPH::Apply(GraphView view) {
  applied_ = view.generation;
  if (view.sessions) FillSessions(*view.sessions);
  shownSession_ = view.session;
  if (view.report) {
    reportedSession_ = view.session;
    m_labelReport->setText(QString::fromStdString(GraphReportLine(*view.report)));
    m_labelReport->setToolTip(
        QStringLiteral("<pre>%1</pre>")
            .arg(QString::fromStdString(energy::ReportText(*view.report, std::nullopt))
                     .toHtmlEscaped()));
  } else if (view.session != reportedSession_) {
    // Another session came to be shown (the newest one, say) without its report.
    m_labelReport->clear();
    m_labelReport->setToolTip({});
    reportedSession_ = view.session;
    if (view.session != 0) reportDue_ = true;
  }
  if (following_ && view.session != 0 && view.toMs > view.fromMs) {
    SetViewRange(view.fromMs, view.toMs);
  }
  series_ = std::move(view.series);
  alarms_ = std::move(view.alarms);
  silences_ = std::move(view.silences);
  if (!view.error.empty()) {
    m_labelStatus->setText(QStringLiteral("그래프를 읽지 못했습니다: ") +
                           QString::fromStdString(view.error));
  }
  Draw();
}

void CTABGRAPH::SetViewRange(int64_t fromMs, int64_t toMs) {
  viewFromMs_ = fromMs;
  viewToMs_ = toMs;
  settingRange_ = true;
  m_plot->xAxis->setRange(Key(fromMs), Key(toMs));
  settingRange_ = false;
}

void CTABGRAPH::OnRangeChangedByOperator() {
  following_ = false;
  m_btnFollow->setChecked(false);
  const QCPRange range = m_plot->xAxis->range();
  viewFromMs_ = Ms(range.lower);
  viewToMs_ = Ms(range.upper);
  refetchTimer_.start();
}

void CTABGRAPH::Draw() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The keys, with a break (NaN) wherever a silence lies between two points; a point
  // inside a silence would draw a reading that never came, so it is left out or, for a
  // roll-up reaching past the silence, moved to the silence's end.
  QVector<double> keys;
  std::vector<std::size_t> from;  // index into series_.points, or npos for a break
  constexpr std::size_t kBreak = std::numeric_limits<std::size_t>::max();
  keys.reserve(static_cast<qsizetype>(series_.points.size() + silences_.size()));
  bool rolled = false;
  auto silence = silences_.begin();
  for (std::size_t i = 0; i < series_.points.size(); ++i) {
    const GraphPoint& p = series_.points[i];
    int64_t t = p.timeMs;
    if (const Silence* quiet = SilenceAt(silences_, t)) {
      if (p.endMs < quiet->toMs) continue;
      t = quiet->toMs;  // a roll-up that starts in a silence holds readings from its end on
    }
    bool gap = false;
    while (silence != silences_.end() && silence->fromMs < t) {
      gap = gap || !keys.empty();
      ++silence;
    }
    if (gap) {
      keys.push_back(keys.back());
      from.push_back(kBreak);
    }
    keys.push_back(Key(t));
    from.push_back(i);
    rolled = rolled || p.count > 1;
  }

  for (int v = 0; v < kGraphValueCount; ++v) {
    const Line& line = lines_[v];
    const double scale = kGraphValues[v].scale;
    QVector<double> mean(keys.size()), low, high;
    if (rolled) {
      low.resize(keys.size());
      high.resize(keys.size());
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (qsizetype k = 0; k < keys.size(); ++k) {
      const std::size_t i = from[static_cast<std::size_t>(k)];
      if (i == kBreak) {
        mean[k] = nan;
        if (rolled) low[k] = high[k] = nan;
        continue;
      }
      const ValueStat& s = series_.points[i].values[v];
      mean[k] = s.mean * scale;
      lo = std::min(lo, s.min * scale);
      hi = std::max(hi, s.max * scale);
      if (rolled) {
        low[k] = s.min * scale;
        high[k] = s.max * scale;
      }
    }
    line.mean->setData(keys, mean, true);
    line.low->setData(rolled ? keys : QVector<double>{}, low, true);
    line.high->setData(rolled ? keys : QVector<double>{}, high, true);
    if (lo <= hi) {
      const double margin = std::max((hi - lo) * 0.05, std::max(std::abs(hi) * 0.01, scale));
      line.axis->setRange(lo - margin, hi + margin);
    }
  }

  m_plot->clearItems();
  const auto band = [this](int64_t fromMs, int64_t toMs, QColor colour) {
    auto* rect = new QCPItemRect(m_plot);
    rect->setLayer(QStringLiteral("bands"));
    rect->setClipToAxisRect(true);
    rect->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
    rect->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    rect->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
    rect->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    rect->topLeft->setCoords(Key(fromMs), 0);
    rect->bottomRight->setCoords(Key(toMs), 1);
    rect->setPen(Qt::NoPen);
    rect->setBrush(colour);
    return rect;
  };
  for (const AlarmBand& a : alarms_) {
    QColor colour(kAlarmColours[static_cast<std::size_t>(a.bit) % kAlarmColours.size()]);
    colour.setAlpha(45);
    QCPItemRect* rect = band(a.fromMs, a.toMs, colour);
    rect->setProperty("alarmBit", a.bit);
  }
  for (const Silence& s : silences_) {
    QCPItemRect* rect = band(s.fromMs, s.toMs, QColor(0, 0, 0, 18));
    rect->setBrush(QBrush(QColor(0, 0, 0, 40), Qt::BDiagPattern));
    rect->setProperty("silence", true);
  }
  m_plot->replot(QCustomPlot::rpQueuedReplot);
}

QString CTABGRAPH::HoverTextAt(int64_t timeMs) const {
  QString text = TimeText(timeMs);
  if (SilenceAt(silences_, timeMs) != nullptr) return text + QStringLiteral("  응답 없음");
  const auto& points = series_.points;
  if (points.empty()) return text;
  // The point nearest in time.
  auto it = std::lower_bound(points.begin(), points.end(), timeMs,
                             [](const GraphPoint& p, int64_t t) { return p.timeMs < t; });
  if (it == points.end() ||
      (it != points.begin() && timeMs - std::prev(it)->timeMs < it->timeMs - timeMs)) {
    --it;
  }
  const GraphPoint& p = *it;
  text = TimeText(p.timeMs);
  for (int v = 0; v < kGraphValueCount; ++v) {
    if (!ValueShown(static_cast<GraphValue>(v))) continue;
    const GraphValueInfo& info = kGraphValues[v];
    const ValueStat& s = p.values[v];
    text += QStringLiteral("  ") + Utf8(info.caption) + ' ' + ValueText(GraphValue(v), s.mean);
    if (p.count > 1) {
      text += QStringLiteral(" (%1~%2)")
                  .arg(ValueText(GraphValue(v), s.min), ValueText(GraphValue(v), s.max));
    }
    if (!info.unit.empty()) text += ' ' + Utf8(info.unit);
  }
  QStringList raised;
  for (const AlarmBand& a : alarms_) {
    if (a.fromMs <= timeMs && timeMs <= a.toMs) {
      raised << Utf8(kAlarmLabels[static_cast<std::size_t>(a.bit)]);
    }
  }
  if (!raised.isEmpty()) text += QStringLiteral("  알람: ") + raised.join(QStringLiteral(", "));
  return text;
}

void CTABGRAPH::OnMouseMove(QMouseEvent* event) {
  if (!m_plot->axisRect()->rect().contains(event->pos())) return;
  const int64_t t = Ms(m_plot->xAxis->pixelToCoord(event->position().x()));
  const QString text = HoverTextAt(t);
  m_labelHover->setText(text);
  QToolTip::showText(event->globalPosition().toPoint(), text, m_plot);
}

void CTABGRAPH::OnBnClickedBtnExport() {
  if (export_ != nullptr) return;
  const int64_t session = shownSession_;
  if (source_ == nullptr || session == 0 || viewToMs_ <= viewFromMs_) {
    m_labelStatus->setText(QStringLiteral("내보낼 값이 없습니다"));
    return;
  }
  const QString suggested = QStringLiteral("vornel-%1-%2.csv")
                                .arg(session)
                                .arg(QDateTime::fromMSecsSinceEpoch(viewFromMs_)
                                         .toString(QStringLiteral("yyyyMMdd-HHmmss")));
  const QString path = chooseFileName_(this, suggested);
  if (path.isEmpty()) return;
  exportPath_ = path;
  export_ = std::make_unique<GraphExport>(source_, session, viewFromMs_, viewToMs_,
                                          FileNameBytes(path));
  exportDone_ = new ReadyNotifier(export_->doneFd(), this);
  connect(exportDone_, &ReadyNotifier::activated, this, &CTABGRAPH::OnExportDone);
  m_btnExport->setEnabled(false);
  m_labelStatus->setText(QStringLiteral("내보내는 중: ") + path);
}

void CTABGRAPH::OnExportDone() {
  if (export_ == nullptr || !export_->Done()) return;
  // Inside the notifier's own signal: it goes once that has returned, disabled first, as
  // its descriptor closes with the export.
  exportDone_->setEnabled(false);
  exportDone_->deleteLater();
  exportDone_ = nullptr;
  const GraphExport::Result r = export_->result();
  export_.reset();
  m_btnExport->setEnabled(true);
  if (r.ok) {
    m_labelStatus->setText(
        QStringLiteral("%1개 기록을 저장했습니다: %2").arg(r.records).arg(exportPath_));
  } else {
    m_labelStatus->setText(QStringLiteral("내보내기 실패: ") + FromSystemText(r.error));
  }
}

}  // namespace vornel
