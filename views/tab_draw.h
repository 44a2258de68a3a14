// The detail view: the ten values of the last accepted status and the seven alarm flags.
// The values fall back to zero when no frame end has been seen for about two seconds.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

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

  void OnTimer(uintptr_t nIDEvent);
  // A frame end: check the frame and show its values when it is accepted.
  intptr_t OnFrameDraw(uintptr_t wParam, intptr_t lParam);
  void ShowBatteryStatus();

  uint16_t staleTicks() const;
  // The 200 ms staleness timer, for tests that stop it and tick by hand.
  QTimer& staleTimer() { return staleTimer_; }

  // Draws the ten values normal (live) or greyed (not live: no reply accepted lately).
  // Independent of the zeroing, which keeps its own count.
  void SetValuesLive(bool live);
  bool ValuesLive() const { return valuesLive_; }

  // Told of every checked frame, accepted or not, after the page has shown it (the main
  // window counts them for its status line).
  std::function<void(const ReplyCheck&)> onFrameChecked;
  // The values have just fallen to zero: replies stopped.
  std::function<void()> onValuesZeroed;

  std::array<QCheckBox*, kAlarmCount> m_chkFlag{};
  QFont myFont;
  QFont myFont2;

 private:
  bool OnInitDialog();
  // The battery ID chosen in the main window's ID list, read anew each time.
  uint8_t SelectedBatteryId() const;

  QTimer staleTimer_;
  bool valuesLive_ = true;
};

}  // namespace vornel
