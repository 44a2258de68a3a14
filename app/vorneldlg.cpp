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

}  // namespace

CVornelDlg::CVornelDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_hIcon(res::IconPath()) {
  setObjectName(QStringLiteral("IDD_VORNEL_DIALOG"));
  m_pollTimer.setInterval(POLL_INTERVAL_MS);
  connect(&m_pollTimer, &QTimer::timeout, this, [this] { OnTimer(POLL_TIMER_ID); });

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
  m_mailboxNotifier.reset();
  m_mailbox->Detach();
  m_pComm = nullptr;
  m_ports.clear();
}

bool CVornelDlg::OnInitDialog() {
  setWindowTitle(QString::fromUtf8(res::kMainDialog.caption));
  CreateControls(this, res::kMainDialog);
  const DialogUnits units(font());
  setFixedSize(units.Size(res::kMainDialog.cx, res::kMainDialog.cy));

  m_tab = GetDlgItemAs<CTabCtrl>(this, res::IDC_TAB);
  m_comboPort = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_PORT);
  m_comboBaud = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_BAUD);
  m_comboId = GetDlgItemAs<SortedComboBox>(this, res::IDC_COMBO_ID);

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
  m_pwndShow = &m_tabDraw;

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
    default:
      break;
  }
}

void CVornelDlg::OnCbnDropdownComboPort() {
  FillPortList();
}

void CVornelDlg::FillPortList() {
  m_comboPort->ResetContent();
  for (const std::string& name : ListSerialPorts()) {
    m_comboPort->AddString(QString::fromStdString(name));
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

void CVornelDlg::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  this);
  box.exec();
}

void CVornelDlg::OnBnClickedBtnOpen() {
  auto* button = GetDlgItemAs<QPushButton>(this, res::IDC_BTN_OPEN);
  if (m_bOpened != 0) {
    m_pollTimer.stop();
    m_pComm->ShutDown();
    // The object stays in m_ports until its reader reports its end.
    m_pComm = nullptr;
    m_bOpened = 0;
    button->setText(QStringLiteral("OPEN"));
    m_bConnected = false;
    return;
  }
  const std::string path = ResolvePortPath(m_strComPort.toStdString());
  auto comm =
      std::make_unique<CMycomm>(path, m_strBaudRate.toStdString(), "None", "8 Bit", "1 Bit");
  if (comm->OpenPort(m_mailbox)) {
    m_pComm = comm.get();
    m_ports.push_back(std::move(comm));
    m_bOpened = 1;
    button->setText(QStringLiteral("CLOSE"));
    m_bConnected = true;
    return;
  }
  const std::string line = "vornel: cannot open port '" + m_strComPort.toStdString() + "' (" +
                           path + "): " + comm->LastError() + "\n";
  DebugTrace(line.c_str());
  ShowMessage(QStringLiteral("ERROR!"));
}

void CVornelDlg::OnBnClickedBtnStart() {
  if (m_bConnected) {
    m_pollTimer.start();  // a running timer starts its period anew
  } else {
    ShowMessage(QStringLiteral("통신 연결을 먼저하세요"));
  }
}

void CVornelDlg::OnBnClickedBtnStop() {
  if (m_bConnected) {
    m_pollTimer.stop();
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
  }
  comm->ReleaseHandles();
  m_ports.erase(owned);
  return 0;
}

intptr_t CVornelDlg::OnCommLost(uintptr_t, intptr_t) {
  const std::string line = "vornel: port '" + m_strComPort.toStdString() +
                           "' went away; the values fall to zero, CLOSE releases it\n";
  DebugTrace(line.c_str());
  return 0;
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
