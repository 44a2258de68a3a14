#include "app/vorneldlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <string>

#include "app/about_dlg.h"
#include "app/system_menu.h"
#include "graph/history_graph_source.h"
#include "platform/port_list.h"
#include "platform/trace.h"
#include "protocol/frame.h"
#include "protocol/poll_settings.h"
#include "res/dialog_templates.h"
#include "res/resources.h"
#include "views/dialog_builder.h"
#include "views/page_handles.h"

namespace vornel {

namespace {

// Pages sit inside the tab control's client area, below the row of tabs.
constexpr int kPageLeft = 5;
constexpr int kPageTop = 25;

// The status line, in dialog units: one line below the template's last control (the tab
// control ends at 290), as wide as the tab control; the dialog grows by that line.
constexpr int kStatusTop = 295;
constexpr int kStatusHeight = 10;
constexpr int kDialogHeight = kStatusTop + kStatusHeight + 4;
constexpr int kStatusRefreshMs = 250;

// The dialog keeps the poll timer and the detail view its staleness timer; their ticks go
// to the monitor, which runs its other clocks itself.
MonitorConfig WindowMonitor() {
  MonitorConfig config;
  config.program = "vornel";
  config.ownerTicksPoll = true;
  config.ownerTicksStale = true;
  return config;
}

}  // namespace

CVornelDlg::CVornelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_hIcon(res::IconPath()),
      m_core(m_loop, WindowMonitor()),
      m_outlets(m_core, m_loop, [](const std::string& line) { DebugTrace(line.c_str()); }) {
  setObjectName(QStringLiteral("IDD_VORNEL_DIALOG"));
  m_core.SetPeriod(std::chrono::milliseconds(POLL_INTERVAL_MS));
  m_pollTimer.setInterval(static_cast<int>(m_core.period().count()));
  connect(&m_pollTimer, &QTimer::timeout, this, [this] { OnTimer(POLL_TIMER_ID); });
  m_statusTimer.setInterval(kStatusRefreshMs);
  connect(&m_statusTimer, &QTimer::timeout, this, &CVornelDlg::UpdateStatusLine);
  m_outlets.SetFrontEnd(this);
  m_outlets.onHistoryError = [this](const std::string& error) {
    m_tab->tabBar()->setTabToolTip(
        2, QStringLiteral("Not recording: ") + QString::fromStdString(error));
  };
  m_outlets.onHistoryResumed = [this](const std::string&) {
    m_tab->tabBar()->setTabToolTip(
        2, QStringLiteral("History file: ") + QString::fromStdString(m_outlets.historyPath()));
  };

  OnInitDialog();
}

CVornelDlg::~CVornelDlg() {
  m_pollTimer.stop();
  m_statusTimer.stop();
  // The outlets hear the end (the recording session is ended as closed); then they go,
  // and the port objects are let go and their readers waited for.
  m_core.Close();
  m_outlets.SetFrontEnd(nullptr);
}

bool CVornelDlg::OnInitDialog() {
  setWindowTitle(QString::fromUtf8(res::kMainDialog.caption));
  CreateControls(this, res::kMainDialog);
  const DialogUnits units(font());
  setFixedSize(units.Size(res::kMainDialog.cx, kDialogHeight));

  m_statusLine = new QLabel(this);
  m_statusLine->setObjectName(QStringLiteral("IDC_STATUS_LINE"));
  m_statusLine->setGeometry(units.Rect(7, kStatusTop, 471, kStatusHeight));
  m_statusLine->setTextFormat(Qt::PlainText);
  m_statusLine->setAccessibleName(QStringLiteral("Link status"));

  m_tab = GetDlgItemAs<CTabCtrl>(this, res::IDC_TAB);
  m_comboPort = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_PORT);
  m_comboBaud = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_BAUD);
  m_comboId = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_ID);
  LabelControl(this, "COM Port", m_comboPort);
  LabelControl(this, "Baud Rate", m_comboBaud);
  LabelControl(this, "BATTERY ID", m_comboId);

  const QString aboutText = QString::fromUtf8(res::kAboutMenuText);
  if (!aboutText.isEmpty()) {
    m_sysMenu = AppendSystemMenuItem(this, aboutText, res::IDM_ABOUTBOX,
                                     [this](unsigned id) { OnSysCommand(id, 0); });
  }

  setWindowIcon(m_hIcon);

  for (const char* rate : kOfferedRates) m_comboBaud->AddString(QString::fromLatin1(rate));
  m_bOpened = 0;
  GetDlgItem(this, res::IDC_BTN_OPEN)->setProperty("text", QStringLiteral("OPEN"));
  m_strBaudRate = QString::fromLatin1(kDefaultRate);
  for (int id = kOfferedBatteryIds.first; id <= kOfferedBatteryIds.last; ++id) {
    m_comboId->AddString(QString::fromStdString(HexByte(static_cast<uint8_t>(id))));
  }
  m_strBatteryId = QString::fromStdString(HexByte(kOfferedBatteryIds.first));
  UpdateData(false);

  m_tab->InsertItem(0, QStringLiteral("상세보기"));
  m_tab->InsertItem(1, QStringLiteral("코드보기"));
  m_tab->InsertItem(2, QStringLiteral("그래프"));
  const QRect rect = m_tab->GetClientRect();
  // Our tab row may be taller than the template expects; the pages start below it.
  const int top = std::max(kPageTop, m_tab->TabRowHeight() + 2);
  const QRect pageRect(kPageLeft, top, rect.width() - 2 * kPageLeft,
                       rect.height() - top - kPageLeft);
  m_tabDraw.Create(m_tab);
  m_tabDraw.setGeometry(pageRect);
  FitControlsToWidth(&m_tabDraw, res::kTabDraw, pageRect.width());
  m_tabDraw.show();
  m_tabCode.Create(m_tab);
  m_tabCode.setGeometry(pageRect);
  FitControlsToWidth(&m_tabCode, res::kTabCode, pageRect.width());
  m_tabGraph.Create(m_tab);
  m_tabGraph.setGeometry(pageRect);
  m_pwndShow = &m_tabDraw;
  m_tabDraw.SetMonitor(&m_core);
  ChooseLine();
  SetHistoryPath({});
  UpdateStatusLine();
  m_statusTimer.start();

  connect(m_tab, &CTabCtrl::selChange, this, &CVornelDlg::OnTcnSelchangeTab);
  m_comboPort->SetDropDownHandler([this] { OnCbnDropdownComboPort(); });
  connect(m_comboPort, &QComboBox::activated, this, &CVornelDlg::OnCbnSelchangeComboPort);
  connect(m_comboBaud, &QComboBox::activated, this, &CVornelDlg::OnCbnSelchangeComboBaud);
  connect(m_comboId, &QComboBox::activated, this, &CVornelDlg::OnCbnSelchangeComboId);
  connect(GetDlgItemAs<QPushButton>(this, res::IDC_BTN_OPEN), &QPushButton::clicked, this,
          &CVornelDlg::OnBnClickedBtnOpen);
  connect(GetDlgItemAs<QPushButton>(this, res::IDC_BTN_START), &QPushButton::clicked, this,
          &CVornelDlg::OnBnClickedBtnStart);
  connect(GetDlgItemAs<QPushButton>(this, res::IDC_BTN_STOP), &QPushButton::clicked, this,
          &CVornelDlg::OnBnClickedBtnStop);

  m_comboPort->setFocus();
  return true;
}

const ReceiveRing& CVornelDlg::GetReceiveRing() const {
  return m_core.ring();
}

uint32_t CVornelDlg::GetFrameMarks() const {
  return m_core.ring().frameMarks();
}

void CVornelDlg::OnSysCommand(unsigned nID, intptr_t) {
  if ((nID & 0xFFF0U) == res::IDM_ABOUTBOX) {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
  }
}

void CVornelDlg::OnTcnSelchangeTab() {
  if (m_pwndShow != nullptr) {
    m_pwndShow->hide();
    m_pwndShow = nullptr;
  }
  switch (m_tab->GetCurSel()) {
    case 0:
      m_tabDraw.show();
      m_pwndShow = &m_tabDraw;
      break;
    case 1:
      m_tabCode.show();
      m_pwndShow = &m_tabCode;
      break;
    case 2:
      m_tabGraph.show();
      m_pwndShow = &m_tabGraph;
      break;
    default:
      break;
  }
}

void CVornelDlg::OnCbnDropdownComboPort() {
  FillPortList();
}

void CVornelDlg::FillPortList() {
  m_comboPort->ResetContent();
  for (const PortInfo& port : DescribeSerialPorts(m_core.config().sources)) {
    m_comboPort->AddString(QString::fromStdString(port.name),
                           QString::fromStdString(port.Description()));
  }
}

void CVornelDlg::UpdateData(bool saveAndValidate) {
  if (saveAndValidate) {
    m_strComPort = m_comboPort->SelectedText();
    m_strBaudRate = m_comboBaud->SelectedText();
    m_strBatteryId = m_comboId->SelectedText();
    return;
  }
  const std::array<std::pair<SortedComboBox*, const QString*>, 3> bindings = {
      {{m_comboPort, &m_strComPort}, {m_comboBaud, &m_strBaudRate}, {m_comboId, &m_strBatteryId}}};
  for (const auto& [combo, text] : bindings) {
    if (!text->isEmpty()) combo->SelectString(*text);
  }
}

void CVornelDlg::OnCbnSelchangeComboBaud() {
  UpdateData(true);
  ChooseLine();
}
void CVornelDlg::OnCbnSelchangeComboPort() {
  UpdateData(true);
  ChooseLine();
}
void CVornelDlg::OnCbnSelchangeComboId() {
  UpdateData(true);
  ChooseLine();
}

void CVornelDlg::ChooseLine() {
  // The port and rate count at the next OPEN; a new ID at the next request and frame.
  if (!m_core.engaged()) {
    m_core.SetPort(m_strComPort.toStdString());
    m_core.SetBaud(m_strBaudRate.toStdString());
  }
  m_core.SetIds({ParseBatteryId(m_strBatteryId.toStdString())});
}

void CVornelDlg::ShowMessage(const QString& text, const QString& informative) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  if (!informative.isEmpty()) box.setInformativeText(informative);
  box.exec();
}

void CVornelDlg::OnBnClickedBtnOpen() {
  auto* button = GetDlgItemAs<QPushButton>(this, res::IDC_BTN_OPEN);
  if (m_bOpened != 0) {
    m_pollTimer.stop();
    // Also ends a wait for the port; the object is released once its reader has ended.
    m_core.Close();
    ShowClosed();
    return;
  }
  ChooseLine();
  if (m_core.Open()) {
    m_bOpened = 1;
    button->setText(QStringLiteral("CLOSE"));
    m_bConnected = true;
    UpdateStatusLine();
    return;
  }
  UpdateStatusLine();
  ShowMessage(QStringLiteral("ERROR!"), QString::fromStdString(m_core.lastOpenFailure().Text()));
}

void CVornelDlg::ShowClosed() {
  m_pollTimer.stop();
  m_bOpened = 0;
  GetDlgItem(this, res::IDC_BTN_OPEN)->setProperty("text", QStringLiteral("OPEN"));
  m_bConnected = false;
  ChooseLine();
  UpdateStatusLine();
}

void CVornelDlg::OnBnClickedBtnStart() {
  if (m_bConnected) {
    // While the port is waited for the timer runs too: polling goes on once it is back.
    m_pollTimer.start();  // a running timer starts its period anew
    m_core.SetPolling(true);
    UpdateStatusLine();
  } else {
    ShowMessage(QStringLiteral("통신 연결을 먼저하세요"));
  }
}

void CVornelDlg::OnBnClickedBtnStop() {
  if (m_bConnected) {
    m_pollTimer.stop();
    m_core.SetPolling(false);
    UpdateStatusLine();
  } else {
    ShowMessage(QStringLiteral("통신 연결을 먼저하세요"));
  }
}

void CVornelDlg::OnTimer(uintptr_t) {
  m_core.PollTick();
}

// What the window makes of the monitor's events: each frame end goes to the code view first,
// then its verdict to the detail view; a silence shows the zeros.
void CVornelDlg::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  switch (event.kind) {
    case MonitorEventKind::kFrameEnd:
      if (g_hTabCode != nullptr) g_hTabCode->OnFrameCode(0, 0);
      break;
    case MonitorEventKind::kReplyAccepted:
    case MonitorEventKind::kFrameRejected:
      if (g_hTabDraw != nullptr && event.check != nullptr) {
        g_hTabDraw->OnFrameDraw(0, reinterpret_cast<intptr_t>(event.check));
      }
      if (event.kind == MonitorEventKind::kReplyAccepted) UpdateStatusLine();
      break;
    case MonitorEventKind::kPackSilent:
      if (g_hTabDraw != nullptr) g_hTabDraw->ShowBatteryStatus();
      break;
    case MonitorEventKind::kOpened:
    case MonitorEventKind::kPortBack:
      // The monitor asks at once when a port comes back; the next tick is a period later.
      if (event.kind == MonitorEventKind::kPortBack && m_pollTimer.isActive()) m_pollTimer.start();
      // Appeared after the start, or back under another name: the list shows it now.
      if (const QString name = QString::fromStdString(monitor.port());
          m_comboPort->SelectedText() != name) {
        m_strComPort = name;
        if (m_comboPort->findText(name) < 0) m_comboPort->AddString(name);
        m_comboPort->SelectString(name);
      }
      UpdateStatusLine();
      break;
    case MonitorEventKind::kClosed:
      // The link ended by itself (its reader stopped): leave the panel closed.
      if (m_bOpened != 0 && !monitor.engaged()) ShowClosed();
      break;
    case MonitorEventKind::kPortLost:
    case MonitorEventKind::kWaiting:
      UpdateStatusLine();
      break;
    default:
      break;
  }
  OnHistoryEvent(event);
}

void CVornelDlg::SetHistoryPath(const std::string& path) {
  m_outlets.Record(path);
  QTabBar* tabs = m_tab->tabBar();
  if (path.empty()) {
    m_tabGraph.SetSource(nullptr);
    tabs->setTabToolTip(2, QStringLiteral("Nothing is recorded (--no-history)"));
    return;
  }
  m_tabGraph.SetSource(std::make_shared<HistoryGraphSource>(path));
  tabs->setTabToolTip(2, QStringLiteral("History file: ") + QString::fromStdString(path));
}

std::string CVornelDlg::HistoryError() const {
  return m_outlets.history() != nullptr ? m_outlets.history()->error() : std::string();
}

void CVornelDlg::OnHistoryEvent(const MonitorEvent& event) {
  const HistorySink* history = m_outlets.history();
  if (history == nullptr) return;
  switch (event.kind) {
    case MonitorEventKind::kOpened:
    case MonitorEventKind::kPortBack:
      m_tabGraph.SetLiveSession(0);
      break;
    case MonitorEventKind::kReplyAccepted:
      // The writer names the session once it has stored it; the page then shows it as live.
      if (const int64_t session = history->currentSession(event.id);
          session != 0 && session != m_tabGraph.liveSession()) {
        m_tabGraph.SetLiveSession(session);
      }
      m_tabGraph.LiveDataArrived();
      break;
    case MonitorEventKind::kPortLost:
    case MonitorEventKind::kClosed:
      m_tabGraph.LiveDataArrived();
      break;
    default:
      break;
  }
}

std::string CVornelDlg::SetMqtt(const publish::MqttOptions& options) {
  return m_outlets.Publish(options);
}

std::string CVornelDlg::SetHttp(const web::HttpOptions& http, const std::string& node) {
  return m_outlets.Serve(http, node);
}

LinkStatus CVornelDlg::CurrentLinkStatus() const {
  LinkStatus status = m_core.Status();
  // The operator's choices, as the lists show them.
  status.port = m_strComPort.toStdString();
  status.baud = m_strBaudRate.toStdString();
  status.batteryId = m_strBatteryId.toStdString();
  if (const MqttSink* sink = m_outlets.mqtt()) {
    const publish::PublisherStats mqtt = sink->stats();
    status.mqttDropped = mqtt.dropped;
    status.mqttStopped = mqtt.fatal;
  }
  return status;
}

void CVornelDlg::UpdateStatusLine() {
  if (m_statusLine == nullptr) return;
  const LinkStatus status = CurrentLinkStatus();
  const QString text = QString::fromStdString(StatusLineText(status));
  if (m_statusLine->text() != text) {
    m_statusLine->setText(text);
    // A screen reader reads the whole line, as it is now.
    m_statusLine->setAccessibleName(QStringLiteral("Link status: ") + text);
  }
  // The state alone as the description: it changes when the state does, not with every
  // tick of the age.
  const QString state = QString::fromStdString(LinkStateText(status));
  if (m_statusLine->accessibleDescription() != state) m_statusLine->setAccessibleDescription(state);
  m_tabDraw.SetValuesLive(!ValuesAreStale(status));
}

void CVornelDlg::ApplyStartOptions(const StartOptions& options) {
  if (!options.baud.empty()) m_strBaudRate = QString::fromStdString(options.baud);
  if (!options.batteryId.empty()) m_strBatteryId = QString::fromStdString(options.batteryId);
  if (!options.port.empty()) {
    FillPortList();
    m_strComPort = QString::fromStdString(options.port);
  }
  UpdateData(false);
  ChooseLine();
  UpdateStatusLine();
  // A port only chosen waits for the operator's OPEN.
  if (options.port.empty() || !options.open) return;
  // A bench PC may start before its adapter is plugged in: the port is waited for.
  if (m_core.OpenOrWait()) {
    m_bOpened = 1;
    GetDlgItem(this, res::IDC_BTN_OPEN)->setProperty("text", QStringLiteral("CLOSE"));
    m_bConnected = true;
    if (options.start) OnBnClickedBtnStart();
    UpdateStatusLine();
    return;
  }
  UpdateStatusLine();
  ShowMessage(QStringLiteral("ERROR!"), QString::fromStdString(m_core.lastOpenFailure().Text()));
}

void CVornelDlg::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // No default button: Enter on a push button presses it, anywhere else it ends
        // the dialog.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
          button->click();
        } else {
          accept();
        }
        return;
      case Qt::Key_Escape:
        reject();
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

bool CVornelDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  const std::optional<unsigned> command = SystemMenuCommand(eventType, message, res::IDM_ABOUTBOX);
  if (!command) return QDialog::nativeEvent(eventType, message, result);
  OnSysCommand(*command, 0);
  if (result != nullptr) *result = 0;
  return true;
}

void CVornelDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (m_sysMenu != nullptr) m_sysMenu->exec(event->globalPos());
}

}  // namespace vornel
