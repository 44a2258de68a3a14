// The graph page: chosen values of one session over time, each on an axis of its own in
// its unit, raised alarms as shaded bands and silences as gaps. It follows the newest
// readings until the operator drags or zooms the time axis, and follows again when
// asked (the 실시간 button or a span button). EXPORT writes the shown span as csv.
//
// Everything here runs on the window's thread; the source is read on a thread of the
// page's own (GraphFetcher) and by the export's thread, so the window never waits for the
// disk. The page reads only what the shown span needs at the plot's width, so a week
// costs about as much as ten minutes.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "graph/graph_source.h"
#include "graph/graph_values.h"
#include "views/desktop.h"

class QCustomPlot;
class QCPAxis;
class QCPGraph;

namespace vornel {

class GraphExport;
class GraphFetcher;
struct GraphView;

class CTABGRAPH : public QWidget {
  Q_OBJECT

 public:
  enum Span : int { kSpan10Min, kSpan1Hour, kSpan8Hours, kSpan24Hours, kSpanWhole, kSpanCount };
  // Asked for the file to export into; an empty name cancels.
  using FileNameChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  explicit CTABGRAPH(QWidget* parent = nullptr);
  ~CTABGRAPH() override;

  // Builds the page's controls as a hidden child of parent.
  bool Create(QWidget* parent);

  // Where the page reads from; null empties it. Shared, so that a running export keeps it.
  void SetSource(std::shared_ptr<GraphSource> source);
  // The session this window records now, 0 for none: what "현재 세션" shows.
  void SetLiveSession(int64_t session);
  int64_t liveSession() const { return liveSession_; }
  // New readings were committed: follow them when following (later if the page is hidden).
  void LiveDataArrived();
  // Reads the shown span anew; the page redraws when the answer comes.
  void Refresh();
  // A read has been asked for and its answer not yet drawn.
  bool fetching() const { return applied_ != posted_; }

  // 0 for the current session.
  void ChooseSession(int64_t session);
  void SetSpan(Span span);
  void SetValueShown(GraphValue value, bool shown);
  bool ValueShown(GraphValue value) const;
  // Follows the newest readings again at the chosen span.
  void FollowLive();
  bool following() const { return following_; }

  // The session drawn now, 0 for none.
  int64_t shownSession() const { return shownSession_; }
  int64_t viewFromMs() const { return viewFromMs_; }
  int64_t viewToMs() const { return viewToMs_; }

  // Time and values at a time on the shown span, as the mouse-over shows them.
  QString HoverTextAt(int64_t timeMs) const;

  void SetFileNameChooser(FileNameChooser chooser) { chooseFileName_ = std::move(chooser); }
  void OnBnClickedBtnExport();
  bool exportRunning() const { return export_ != nullptr; }

  // The plotted line of a value (its mean over each point), and its key in seconds.
  QCPGraph* MeanGraph(GraphValue value) const { return lines_[value].mean; }
  QCPAxis* ValueAxis(GraphValue value) const { return lines_[value].axis; }
  QCustomPlot* plot() const { return m_plot; }

  QComboBox* m_comboSession = nullptr;
  QListWidget* m_listValues = nullptr;
  std::array<QPushButton*, kSpanCount> m_btnSpan{};
  QPushButton* m_btnFollow = nullptr;
  QPushButton* m_btnExport = nullptr;
  QCustomPlot* m_plot = nullptr;
  QLabel* m_labelHover = nullptr;   // what the mouse is over
  QLabel* m_labelStatus = nullptr;  // the export's progress and outcome
  QLabel* m_labelReport = nullptr;  // the shown session's report: a line, the whole as tip

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Line {
    QCPAxis* axis = nullptr;
    QCPGraph* mean = nullptr;
    QCPGraph* low = nullptr;  // the envelope of roll-ups: low and high, filled between
    QCPGraph* high = nullptr;
  };

  void BuildControls();
  void BuildPlot();
  void ReloadSessions();
  void FillSessions(const std::vector<GraphSession>& sessions);
  // Asks for the shown span, or the newest readings when following.
  void Update();
  void OnFetched();
  void Apply(GraphView view);
  void Draw();
  void SetViewRange(int64_t fromMs, int64_t toMs);
  void OnRangeChangedByOperator();
  void OnMouseMove(QMouseEvent* event);
  void OnExportDone();

  std::shared_ptr<GraphSource> source_;
  std::unique_ptr<GraphFetcher> fetcher_;
  std::unique_ptr<ReadyNotifier> fetched_;
  uint64_t posted_ = 0;   // generation of the last request
  uint64_t applied_ = 0;  // generation of the answer drawn
  bool listSessions_ = true;
  int64_t shownSession_ = 0;
  int64_t liveSession_ = 0;
  int64_t chosenSession_ = 0;  // 0: the current one
  Span span_ = kSpan10Min;
  bool following_ = true;
  bool settingRange_ = false;  // the page, not the operator, moves the axis
  bool stale_ = true;          // fetch again when next shown
  bool reportDue_ = true;      // the next read brings the session's report
  int64_t reportedSession_ = 0;
  std::chrono::steady_clock::time_point reportAsked_{};
  int64_t viewFromMs_ = 0;
  int64_t viewToMs_ = 0;

  GraphSeries series_;
  std::vector<AlarmBand> alarms_;
  std::vector<Silence> silences_;
  std::array<Line, kGraphValueCount> lines_{};

  QTimer refetchTimer_;  // gathers the range changes of one drag into one read
  FileNameChooser chooseFileName_;
  std::unique_ptr<GraphExport> export_;
  ReadyNotifier* exportDone_ = nullptr;  // on export_'s doneFd(); goes with it
  QString exportPath_;
};

}  // namespace vornel
