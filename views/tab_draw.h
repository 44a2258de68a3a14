// The detail view: the ten values of the last accepted status and the seven alarm flags.
// The values fall back to zero when no frame end has been seen for about two seconds;
// the monitor keeps the values and the count, the page's timer ticks it.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>

#include "monitor/monitor.h"
#include "protocol/battery_status.h"
#include "protocol/staleness.h"
#include "protocol/status_decoder.h"

namespace vornel {

class CTABDRAW : public QWidget {
  Q_OBJECT

 public:
  static constexpr uintptr_t IDT_STALE = 12;
  static constexpr int kStaleIntervalMs = StalenessCount::kTickMs;

  explicit CTABDRAW(QWidget* parent = nullptr);
  ~CTABDRAW() override;

  // Builds the page's controls as a hidden child of parent and initialises it; the
  // staleness timer runs from then on.
  bool Create(QWidget* parent);

  // The monitor whose values the page shows and whose staleness its timer ticks.
  void SetMonitor(Monitor* monitor) { monitor_ = monitor; }

  void OnTimer(uintptr_t nIDEvent);
  // A frame end, checked: lParam points at the ReplyCheck. An accepted reply is shown.
  intptr_t OnFrameDraw(uintptr_t wParam, intptr_t lParam);
  void ShowBatteryStatus();

  uint16_t staleTicks() const;
  // The 200 ms staleness timer, for tests that stop it and tick by hand.
  QTimer& staleTimer() { return staleTimer_; }

  // Draws the ten values and the alarm boxes normal (live) or greyed (not live: no reply
  // accepted lately, or no port open). Independent of the zeroing, which keeps its own
  // count.
  void SetValuesLive(bool live);
  bool ValuesLive() const { return valuesLive_; }

  std::array<QCheckBox*, kAlarmCount> m_chkFlag{};
  QFont myFont;
  QFont myFont2;

 private:
  bool OnInitDialog();
  Monitor* monitor_ = nullptr;
  QTimer staleTimer_;
  bool valuesLive_ = true;
};

}  // namespace vornel
