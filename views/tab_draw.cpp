#include "views/tab_draw.h"

#include <QLabel>

#include "protocol/frame.h"
#include "protocol/status_text.h"
#include "res/dialog_templates.h"
#include "views/desktop.h"
#include "views/dialog_builder.h"
#include "views/page_handles.h"

namespace vornel {

namespace {

QFont PageFont(int pixelHeight, int weight) {
  QFont font;
  font.setFamilies(PageFontFamilies());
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
  static const BatteryStatus kNone{};
  const BatteryStatus& status = monitor_ != nullptr ? monitor_->batteryStatus() : kNone;
  const auto rows = StatusRows(status);
  for (int i = 0; i < kStatusRowCount; ++i) {
    auto* label = GetDlgItemAs<QLabel>(this, res::kValueLabelIds[i]);
    label->setText(QString::fromStdString(rows[i].text));
  }
  for (int id : res::kValueLabelIds) GetDlgItem(this, id)->setFont(myFont);
  for (int k = 0; k < kAlarmCount; ++k) {
    const bool raised = AlarmRaised(status.stateWord, k);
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
  // A box's enabled state tells whether its alarm is raised, so a stale box keeps it and
  // wears the greyed colours instead; a screen reader hears that it is stale.
  for (QCheckBox* box : m_chkFlag) {
    QPalette palette = box->palette();
    if (live) {
      palette = QPalette();
    } else {
      for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        const QBrush grey = palette.brush(QPalette::Disabled, role);
        palette.setBrush(QPalette::Active, role, grey);
        palette.setBrush(QPalette::Inactive, role, grey);
      }
    }
    box->setPalette(palette);
    box->setAccessibleDescription(live ? QString() : QStringLiteral("stale: no reply lately"));
  }
}

void CTABDRAW::OnTimer(uintptr_t nIDEvent) {
  if (nIDEvent != IDT_STALE) return;
  // The count runs from the monitor's start; its silence comes back as the zeros to show.
  if (monitor_ != nullptr) monitor_->StaleTick();
}

intptr_t CTABDRAW::OnFrameDraw(uintptr_t, intptr_t lParam) {
  const auto* check = reinterpret_cast<const ReplyCheck*>(lParam);
  if (check != nullptr && check->verdict == ReplyVerdict::kAccepted) ShowBatteryStatus();
  return 0;
}

uint16_t CTABDRAW::staleTicks() const {
  return monitor_ != nullptr ? monitor_->staleTicks() : 0;
}

}  // namespace vornel
