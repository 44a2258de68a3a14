#include "views/tab_draw.h"

#include <QComboBox>
#include <QLabel>

#include "protocol/frame.h"
#include "protocol/status_text.h"
#include "res/dialog_templates.h"
#include "views/dialog_builder.h"
#include "views/frame_state.h"

namespace vornel {

namespace {

QFont PageFont(int pixelHeight, int weight) {
  QFont font(QStringLiteral("NanumGothic"));
  font.setPixelSize(pixelHeight);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

CTABDRAW::CTABDRAW(QWidget* parent) : QWidget(parent) {
  staleTimer_.setInterval(kStaleIntervalMs);
  connect(&staleTimer_, &QTimer::timeout, this, [this] { OnTimer(IDT_STALE); });
}

CTABDRAW::~CTABDRAW() {
  staleTimer_.stop();
  if (g_hTabDraw == this) g_hTabDraw = nullptr;
}

bool CTABDRAW::Create(QWidget* parent) {
  hide();
  setParent(parent);
  CreateControls(this, res::kTabDraw);
  return OnInitDialog();
}

bool CTABDRAW::OnInitDialog() {
  for (int k = 0; k < kAlarmCount; ++k) {
    m_chkFlag[k] = GetDlgItemAs<QCheckBox>(this, res::IDC_CHECK_FLAG0 + k);
  }
  g_hTabDraw = this;
  staleTimer_.start();
  for (QCheckBox* box : m_chkFlag) {
    box->setEnabled(false);
    box->setChecked(false);
  }
  myFont = PageFont(20, 700);
  myFont2 = PageFont(15, 500);
  // Captions and units wear the page's fonts from the first paint on.
  for (int id : res::kCaptionLabelIds) GetDlgItem(this, id)->setFont(myFont);
  for (int id : res::kUnitLabelIds) GetDlgItem(this, id)->setFont(myFont2);
  return true;
}

void CTABDRAW::ShowBatteryStatus() {
  const auto rows = StatusRows(g_batteryStatus);
  for (int i = 0; i < kStatusRowCount; ++i) {
    auto* label = GetDlgItemAs<QLabel>(this, res::kValueLabelIds[i]);
    label->setText(QString::fromStdString(rows[i].text));
  }
  for (int id : res::kValueLabelIds) GetDlgItem(this, id)->setFont(myFont);
  for (int k = 0; k < kAlarmCount; ++k) {
    const bool raised = AlarmRaised(g_batteryStatus.stateWord, k);
    m_chkFlag[k]->setChecked(raised);
    m_chkFlag[k]->setEnabled(raised);
  }
}

void CTABDRAW::SetValuesLive(bool live) {
  if (live == valuesLive_) return;
  valuesLive_ = live;
  // A disabled label is drawn in the style's greyed text colour, and a screen reader
  // hears it as not enabled.
  for (int id : res::kValueLabelIds) GetDlgItem(this, id)->setEnabled(live);
}

void CTABDRAW::OnTimer(uintptr_t nIDEvent) {
  if (nIDEvent != IDT_STALE) return;
  // The count is the program's, so it runs from program start.
  if (!ProgramReceivePath().StaleTick()) return;
  ShowBatteryStatus();
  if (onValuesZeroed) onValuesZeroed();
}

intptr_t CTABDRAW::OnFrameDraw(uintptr_t, intptr_t) {
  const ReplyCheck check = ProgramReceivePath().CheckFrame(SelectedBatteryId());
  if (check.verdict == ReplyVerdict::kAccepted) ShowBatteryStatus();
  if (onFrameChecked) onFrameChecked(check);
  return 0;
}

uint16_t CTABDRAW::staleTicks() const {
  return ProgramReceivePath().staleTicks();
}

uint8_t CTABDRAW::SelectedBatteryId() const {
  const QWidget* main = window();
  const auto* combo = main == this ? nullptr : GetDlgItemAs<QComboBox>(main, res::IDC_COMBO_ID);
  return ParseBatteryId(combo != nullptr ? combo->currentText().toStdString() : std::string());
}

}  // namespace vornel
