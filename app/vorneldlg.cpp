#include "app/vorneldlg.h"

#include <QAction>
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
#include "graph/history_graph_source.h"
#include "platform/open_diagnosis.h"
#include "platform/port_list.h"
#include "platform/trace.h"
#include "protocol/frame.h"
#include "res/dialog_templates.h"
#include "res/resources.h"
#include "views/dialog_builder.h"
#include "views/frame_state.h"

namespace vornel {

namespace {

constexpr std::array<const char*, 3> kBaudRates = {"9600", "19200", "115200"};
constexpr int kFirstBatteryId = 0x60;
constexpr int kLastBatteryId = 0x7F;

// Pages sit inside the tab control's client area, below the row of tabs.
constexpr int kPageLeft = 5;
constexpr int kPageTop = 25;

// The status line, in dialog units: one line below the template's last control (the tab
// control ends at 290), as wide as the tab control; the dialog grows by that line.
constexpr int kStatusTop = 295;
constexpr int kStatusHeight = 10;
constexpr int kDialogHeight = kStatusTop + kStatusHeight + 4;
constexpr int kStatusRefreshMs = 250;

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CVornelDlg::CVornelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_hIcon(res::IconPath()) {
  setObjectName(QStringLiteral("IDD_VORNEL_DIALOG"));
  m_pollTimer.setInterval(POLL_INTERVAL_MS);
  connect(&m_pollTimer, &QTimer::timeout, this, [this] { OnTimer(POLL_TIMER_ID); });
  m_statusTimer.setInterval(kStatusRefreshMs);
  connect(&m_statusTimer, &QTimer::timeout, this, &CVornelDlg::UpdateStatusLine);
  connect(&m_reconnect, &PortReturnNotifier::returned, this, &CVornelDlg::OnPortReturned);

  m_mailbox =
      std::make_shared<NotifyMailbox>([this](unsigned message, uintptr_t wParam, intptr_t lParam) {
        return OnMailboxMessage(message, wParam, lParam);
      });
  m_mailboxNotifier =
      std::make_unique<QSocketNotifier>(m_mailbox->fd(), QSocketNotifier::Read, this);
  connect(m_mailboxNotifier.get(), &QSocketNotifier::activated, this,
          [this] { m_mailbox->Dispatch(); });

  OnInitDialog();
}

CVornelDlg::~CVornelDlg() {
  // The reader threads may be waiting on the mailbox: detach it first so that they are
  // let go, then the objects' destructors shut down and wait for their readers.
  m_pollTimer.stop();
  m_statusTimer.stop();
  m_reconnect.Stop();
  m_mailboxNotifier.reset();
  m_mailbox->Detach();
  m_pComm = nullptr;
  m_ports.clear();
  // The writer commits what is queued and stops; a foreign write lock is waited for a
  // bounded moment only.
  RecordSessionEnd(false);
  m_recorder.reset();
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
    m_sysMenu = new QMenu(this);
    m_sysMenu->setSeparatorsCollapsible(false);
    m_sysMenu->addSeparator();
    QAction* about = m_sysMenu->addAction(aboutText);
    about->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    about->setShortcutContext(Qt::WindowShortcut);
    addAction(about);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(res::IDM_ABOUTBOX, 0); });
  }

  setWindowIcon(m_hIcon);

  for (const char* rate : kBaudRates) m_comboBaud->AddString(QString::fromLatin1(rate));
  m_bOpened = 0;
  GetDlgItem(this, res::IDC_BTN_OPEN)->setProperty("text", QStringLiteral("OPEN"));
  m_strBaudRate = QStringLiteral("19200");
  for (int id = kFirstBatteryId; id <= kLastBatteryId; ++id) {
    m_comboId->AddString(QString::asprintf("%02X", id));
  }
  m_strBatteryId = QStringLiteral("60");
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
  m_tabDraw.show();
  m_tabCode.Create(m_tab);
  m_tabCode.setGeometry(pageRect);
  m_tabGraph.Create(m_tab);
  m_tabGraph.setGeometry(pageRect);
  m_pwndShow = &m_tabDraw;
  m_tabDraw.onFrameChecked = [this](const ReplyCheck& check) { OnFrameChecked(check); };
  m_tabDraw.onValuesZeroed = [this] {
    if (m_recording) m_recorder->SilenceBegan(NowMs());
  };
  SetHistoryPath({});
  UpdateStatusLine();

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

const ReceiveRing& CVornelDlg::GetReceiveRing() {
  return ProgramReceivePath().ring();
}

uint32_t CVornelDlg::GetFrameMarks() {
  return ProgramReceivePath().ring().frameMarks();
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
  for (const PortInfo& port : DescribeSerialPorts()) {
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
}
void CVornelDlg::OnCbnSelchangeComboPort() {
  UpdateData(true);
}
void CVornelDlg::OnCbnSelchangeComboId() {
  UpdateData(true);
}

void CVornelDlg::ShowMessage(const QString& text, const QString& informative) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  if (!informative.isEmpty()) box.setInformativeText(informative);
  box.exec();
}

CMycomm* CVornelDlg::OpenNamedPort(const QString& name, std::string* cause) {
  const std::string path = ResolvePortPath(name.toStdString());
  auto comm =
      std::make_unique<CMycomm>(path, m_strBaudRate.toStdString(), "None", "8 Bit", "1 Bit");
  if (comm->OpenPort(m_mailbox)) {
    m_ports.push_back(std::move(comm));
    return m_ports.back().get();
  }
  // Diagnosed now, while the state that made the opening fail is most likely still there.
  OpenDiagnosis diagnosis;
  if (comm->LastErrorCode() != 0) {
    diagnosis = DiagnoseOpenFailure(path, comm->LastErrorCode());
  } else {
    diagnosis.summary = comm->LastError();
  }
  // A reopening that keeps failing the same way is told once.
  if (diagnosis.summary != m_linkProblem) {
    const std::string line = "vornel: cannot open port '" + name.toStdString() + "' (" + path +
                             "): " + diagnosis.OneLine() + "\n";
    DebugTrace(line.c_str());
  }
  m_linkProblem = diagnosis.summary;
  if (cause != nullptr) *cause = diagnosis.Text();
  return nullptr;
}

void CVornelDlg::OnBnClickedBtnOpen() {
  auto* button = GetDlgItemAs<QPushButton>(this, res::IDC_BTN_OPEN);
  if (m_bOpened != 0) {
    m_pollTimer.stop();
    // While the port is being waited for there is no object: CLOSE ends the wait.
    StopReconnecting();
    if (m_pComm != nullptr) m_pComm->ShutDown();
    // The object stays in m_ports until its reader reports its end.
    m_pComm = nullptr;
    m_bOpened = 0;
    button->setText(QStringLiteral("OPEN"));
    m_bConnected = false;
    m_linkProblem.clear();
    SetLinkState(LinkState::kClosed);
    RecordSessionEnd(false);
    return;
  }
  std::string cause;
  m_linkProblem.clear();
  if (CMycomm* comm = OpenNamedPort(m_strComPort, &cause)) {
    m_pComm = comm;
    m_bOpened = 1;
    button->setText(QStringLiteral("CLOSE"));
    m_bConnected = true;
    // Taken now: once the device is gone, sysfs no longer tells what it was.
    m_identity = IdentityOf(DescribePort(m_strComPort.toStdString()));
    m_accepted = 0;
    m_rejected = 0;
    m_lastAccepted.reset();
    SetLinkState(LinkState::kOpen);
    RecordSessionStart();
    return;
  }
  SetLinkState(LinkState::kClosed);
  ShowMessage(QStringLiteral("ERROR!"), QString::fromStdString(cause));
}

void CVornelDlg::OnBnClickedBtnStart() {
  if (m_bConnected) {
    if (m_pComm == nullptr) {
      // Waiting for the port to come back: poll once it has.
      m_resumePolling = true;
      return;
    }
    m_pollTimer.start();  // a running timer starts its period anew
    m_pollStart = Clock::now();
    SetLinkState(LinkState::kPolling);
  } else {
    ShowMessage(QStringLiteral("통신 연결을 먼저하세요"));
  }
}

void CVornelDlg::OnBnClickedBtnStop() {
  if (m_bConnected) {
    m_pollTimer.stop();
    m_resumePolling = false;
    if (m_pComm != nullptr) SetLinkState(LinkState::kOpen);
  } else {
    ShowMessage(QStringLiteral("통신 연결을 먼저하세요"));
  }
}

void CVornelDlg::OnTimer(uintptr_t) {
  std::array<uint8_t, 20> send_buffer{};
  const StatusRequest request = BuildStatusRequest(ParseBatteryId(m_strBatteryId.toStdString()));
  std::copy(request.begin(), request.end(), send_buffer.begin());
  if (m_pComm != nullptr) {
    m_pComm->WriteBytes(send_buffer.data(), static_cast<int>(request.size()));
  }
}

intptr_t CVornelDlg::OnCommRead(uintptr_t, intptr_t) {
  if (m_pComm == nullptr) return 0;
  // The reader waits while we run, so the queue holds just what it announced; take it
  // all. The code view hears of each frame end first, then the detail view checks it.
  ProgramReceivePath().TakeQueued(
      [this](uint8_t* buffer, int length) { return m_pComm->TakeBytes(buffer, length); },
      [] {
        if (g_hTabCode != nullptr) g_hTabCode->OnFrameCode(0, 0);
        if (g_hTabDraw != nullptr) g_hTabDraw->OnFrameDraw(0, 0);
        return true;
      });
  return 0;
}

intptr_t CVornelDlg::OnCommClose(uintptr_t, intptr_t lParam) {
  auto* comm = reinterpret_cast<CMycomm*>(lParam);
  if (comm == nullptr) return 0;
  const auto owned = std::find_if(m_ports.begin(), m_ports.end(),
                                  [comm](const auto& port) { return port.get() == comm; });
  // Only objects this dialog made are released; anything else is not ours to delete.
  if (owned == m_ports.end()) return 0;
  if (comm == m_pComm) {
    // The link ended without CLOSE: leave the panel closed.
    m_pollTimer.stop();
    m_pComm = nullptr;
    m_bOpened = 0;
    GetDlgItem(this, res::IDC_BTN_OPEN)->setProperty("text", QStringLiteral("OPEN"));
    m_bConnected = false;
    SetLinkState(LinkState::kClosed);
    RecordSessionEnd(false);
  }
  comm->ReleaseHandles();
  m_ports.erase(owned);
  return 0;
}

// The open port went away (adapter pulled, simulator ended). The settings stay; the
// object is let go and the same device is waited for, on events: when it is listed
// again, under whatever name, it is opened and polled as before. CLOSE ends the wait.
intptr_t CVornelDlg::OnCommLost(uintptr_t, intptr_t lParam) {
  auto* comm = reinterpret_cast<CMycomm*>(lParam);
  if (comm == nullptr || comm != m_pComm) return 0;
  m_resumePolling = m_pollTimer.isActive();
  m_pollTimer.stop();
  // The reader waits in this very message; ShutDown does not wait for it, and it ends
  // with WM_COMM_CLOSE, which releases the object.
  m_pComm->ShutDown();
  m_pComm = nullptr;
  RecordSessionEnd(true);
  std::string error;
  if (m_reconnect.Start(m_identity, PortSources{}, &error)) {
    m_linkProblem = "waiting for " + m_identity.Text();
    SetLinkState(LinkState::kReconnecting);
  } else {
    m_linkProblem = "cannot wait for it: " + error;
    SetLinkState(LinkState::kLost);
  }
  const std::string line =
      "vornel: port '" + m_strComPort.toStdString() + "' went away; " + m_linkProblem + "\n";
  DebugTrace(line.c_str());
  return 0;
}

void CVornelDlg::OnPortReturned(const QString& name) {
  if (m_bOpened == 0 || m_pComm != nullptr) return;
  CMycomm* comm = OpenNamedPort(name, nullptr);
  if (comm == nullptr) {
    // Listed but not ready (still settling, or held): keep waiting, and look again soon.
    m_reconnect.RetrySoon();
    UpdateStatusLine();
    return;
  }
  const bool resume = m_resumePolling;
  StopReconnecting();
  m_pComm = comm;
  m_linkProblem.clear();
  if (name != m_strComPort) {
    // Back under another name: that is the port now.
    m_strComPort = name;
    if (m_comboPort->findText(name) < 0) m_comboPort->AddString(name);
    m_comboPort->SelectString(name);
  }
  const std::string line = "vornel: port '" + name.toStdString() + "' is back\n";
  DebugTrace(line.c_str());
  RecordSessionStart();
  if (resume) {
    m_pollTimer.start();
    m_pollStart = Clock::now();
    SetLinkState(LinkState::kPolling);
  } else {
    SetLinkState(LinkState::kOpen);
  }
}

void CVornelDlg::StopReconnecting() {
  m_reconnect.Stop();
  m_resumePolling = false;
}

void CVornelDlg::OnFrameChecked(const ReplyCheck& check) {
  RecordChecked(check);
  if (check.verdict == ReplyVerdict::kAccepted) {
    ++m_accepted;
    m_lastAccepted = Clock::now();
    UpdateStatusLine();
  } else {
    ++m_rejected;
  }
}

void CVornelDlg::SetHistoryPath(const std::string& path) {
  RecordSessionEnd(false);
  m_recorder.reset();
  m_historyErrorShown = false;
  m_historyPath = path;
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
  return m_recorder && m_recorder->failed() ? m_recorder->error() : std::string();
}

void CVornelDlg::RecordSessionStart() {
  if (m_historyPath.empty()) return;
  // The file is made on first use; its writer thread opens it, the window never waits.
  if (!m_recorder) m_recorder = std::make_unique<history::Recorder>(m_historyPath);
  m_recorder->BeginSession({NowMs(), m_strComPort.toStdString(), m_strBaudRate.toStdString(),
                            ParseBatteryId(m_strBatteryId.toStdString()), "vornel"});
  m_recording = true;
  m_tabGraph.SetLiveSession(0);
  ReportHistoryError();
}

void CVornelDlg::RecordSessionEnd(bool lost) {
  if (!m_recording) return;
  m_recording = false;
  m_recorder->EndSession(NowMs(), lost ? history::SessionEnd::kLost : history::SessionEnd::kClosed);
  m_tabGraph.LiveDataArrived();
}

void CVornelDlg::RecordChecked(const ReplyCheck& check) {
  if (!m_recording) return;
  if (check.verdict != ReplyVerdict::kAccepted) {
    m_recorder->Rejected(NowMs(), check.verdict);
    return;
  }
  m_recorder->Sample(NowMs(), check.values);
  // The writer names the session once it has stored it; the page then shows it as live.
  if (const int64_t session = m_recorder->currentSession();
      session != 0 && session != m_tabGraph.liveSession()) {
    m_tabGraph.SetLiveSession(session);
  }
  m_tabGraph.LiveDataArrived();
  ReportHistoryError();
}

void CVornelDlg::ReportHistoryError() {
  if (m_historyErrorShown || !m_recorder || !m_recorder->failed()) return;
  m_historyErrorShown = true;
  const std::string error = m_recorder->error();
  const std::string line = "vornel: not recording: " + error + "\n";
  DebugTrace(line.c_str());
  m_tab->tabBar()->setTabToolTip(2,
                                 QStringLiteral("Not recording: ") + QString::fromStdString(error));
}

void CVornelDlg::SetLinkState(LinkState state) {
  m_linkState = state;
  // The age of the last reply moves only while a port is open; nothing ticks otherwise.
  const bool open = state == LinkState::kOpen || state == LinkState::kPolling;
  if (open && !m_statusTimer.isActive()) m_statusTimer.start();
  if (!open) m_statusTimer.stop();
  UpdateStatusLine();
}

LinkStatus CVornelDlg::CurrentLinkStatus() const {
  const Clock::time_point now = Clock::now();
  LinkStatus status;
  status.port = m_strComPort.toStdString();
  status.baud = m_strBaudRate.toStdString();
  status.batteryId = m_strBatteryId.toStdString();
  status.state = m_linkState;
  if (m_lastAccepted) status.sinceAccepted = SecondsBetween(*m_lastAccepted, now);
  if (m_linkState == LinkState::kPolling) {
    const Clock::time_point since =
        m_lastAccepted ? std::max(*m_lastAccepted, m_pollStart) : m_pollStart;
    status.silentFor = SecondsBetween(since, now);
  }
  status.accepted = m_accepted;
  status.rejected = m_rejected;
  status.problem = m_linkProblem;
  return status;
}

void CVornelDlg::UpdateStatusLine() {
  if (m_statusLine == nullptr) return;
  const LinkStatus status = CurrentLinkStatus();
  const QString text = QString::fromStdString(StatusLineText(status));
  if (m_statusLine->text() != text) m_statusLine->setText(text);
  // The state alone as the screen reader's value: it changes when the state does, not
  // with every tick of the age.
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
  UpdateStatusLine();
  if (options.port.empty()) return;
  OnBnClickedBtnOpen();
  if (options.start && m_bConnected) OnBnClickedBtnStart();
}

intptr_t CVornelDlg::OnMailboxMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_COMM_READ:
      return OnCommRead(wParam, lParam);
    case WM_COMM_CLOSE:
      return OnCommClose(wParam, lParam);
    case WM_COMM_LOST:
      return OnCommLost(wParam, lParam);
    default:
      return 0;
  }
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

void CVornelDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (m_sysMenu != nullptr) m_sysMenu->exec(event->globalPos());
}

}  // namespace vornel
