// The main dialog: the connection panel (port, baud rate, OPEN/CLOSE, battery ID), the
// poll cycle (START/STOP and the 500 ms request) and the frame assembler that moves
// received bytes into the ring and tells the pages of every frame end.
//
// Beside the template, one status line along the bottom tells the link's state, and a
// port that goes away is waited for and opened again (see OnCommLost).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/link_status.h"
#include "app/port_return_notifier.h"
#include "app/start_options.h"
#include "comm/mycomm.h"
#include "comm/notify_mailbox.h"
#include "history/recorder.h"
#include "platform/port_info.h"
#include "protocol/receive_ring.h"
#include "views/sorted_combo_box.h"
#include "views/tab_code.h"
#include "views/tab_ctrl.h"
#include "views/tab_draw.h"
#include "views/tab_graph.h"

namespace vornel {

class CVornelDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr uintptr_t POLL_TIMER_ID = 10;
  static constexpr int POLL_INTERVAL_MS = 500;

  explicit CVornelDlg(QWidget* parent = nullptr);
  // Ends polling and releases every port object still alive, open or let go.
  ~CVornelDlg() override;

  int DoModal() { return exec(); }

  // The program's ring and its frame marks, for a look from outside.
  static const ReceiveRing& GetReceiveRing();
  static uint32_t GetFrameMarks();

  // Handlers, named after their event and control.
  void OnSysCommand(unsigned nID, intptr_t lParam);
  void OnTcnSelchangeTab();
  void OnCbnDropdownComboPort();
  void FillPortList();
  void OnBnClickedBtnOpen();
  void OnCbnSelchangeComboBaud();
  void OnCbnSelchangeComboPort();
  void OnCbnSelchangeComboId();
  void OnBnClickedBtnStart();
  void OnBnClickedBtnStop();
  void OnTimer(uintptr_t nIDEvent);
  intptr_t OnCommRead(uintptr_t wParam, intptr_t lParam);
  intptr_t OnCommClose(uintptr_t wParam, intptr_t lParam);
  intptr_t OnCommLost(uintptr_t wParam, intptr_t lParam);

  // Copies the three list texts into their members (true) or selects the members'
  // texts in the lists (false).
  void UpdateData(bool saveAndValidate);

  // The menu the dialog offers on a right click, standing in for the system menu.
  QMenu* SystemMenu() const { return m_sysMenu; }
  bool IsPolling() const { return m_pollTimer.isActive(); }
  // The status line and what it shows.
  QLabel* StatusLine() const { return m_statusLine; }
  LinkStatus CurrentLinkStatus() const;
  // Waiting for a lost port's device to come back.
  bool IsReconnecting() const { return m_reconnect.IsWaiting(); }

  // Makes the choices of the command line, then opens the port and starts polling as
  // they say (as if the operator had chosen and pressed OPEN and START).
  void ApplyStartOptions(const StartOptions& options);

  // Records every opening of a port into the history file at path, and draws it on the
  // graph page; "" records nothing (the start). Call before a port is opened.
  void SetHistoryPath(const std::string& path);
  const std::string& HistoryPath() const { return m_historyPath; }
  // Why recording stopped, or "" while it works.
  std::string HistoryError() const;

  // Port objects let go by CLOSE whose reader has not reported its end yet.
  std::size_t PendingReleases() const { return m_ports.size() - (m_pComm != nullptr ? 1 : 0); }

  QIcon m_hIcon;
  CTabCtrl* m_tab = nullptr;
  CTABCODE m_tabCode;
  CTABDRAW m_tabDraw;
  CTABGRAPH m_tabGraph;
  QWidget* m_pwndShow = nullptr;
  SortedComboBox* m_comboPort = nullptr;
  QString m_strComPort;
  SortedComboBox* m_comboBaud = nullptr;
  QString m_strBaudRate;
  int m_bOpened = 0;
  CMycomm* m_pComm = nullptr;
  bool m_bConnected = false;
  SortedComboBox* m_comboId = nullptr;
  QString m_strBatteryId;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool OnInitDialog();
  void ShowMessage(const QString& text, const QString& informative = {});
  // Opens a port object on the named port; null with the cause shown on the status line
  // and the trace.
  CMycomm* OpenNamedPort(const QString& name, std::string* cause);
  void SetLinkState(LinkState state);
  void UpdateStatusLine();
  void OnFrameChecked(const ReplyCheck& check);
  void OnPortReturned(const QString& name);
  void StopReconnecting();
  intptr_t OnMailboxMessage(unsigned message, uintptr_t wParam, intptr_t lParam);

  QMenu* m_sysMenu = nullptr;
  QTimer m_pollTimer;
  std::shared_ptr<NotifyMailbox> m_mailbox;
  std::unique_ptr<QSocketNotifier> m_mailboxNotifier;
  // Every port object the dialog owns: the open one (m_pComm) and those let go by CLOSE.
  std::vector<std::unique_ptr<CMycomm>> m_ports;

  using Clock = std::chrono::steady_clock;
  QLabel* m_statusLine = nullptr;
  // Refreshes the status line while a port is open; stopped otherwise.
  QTimer m_statusTimer;
  LinkState m_linkState = LinkState::kClosed;
  std::optional<Clock::time_point> m_lastAccepted;
  Clock::time_point m_pollStart{};
  uint64_t m_accepted = 0;
  uint64_t m_rejected = 0;
  std::string m_linkProblem;
  // The device behind the open port, taken at OPEN, so it can be found again.
  DeviceIdentity m_identity;
  bool m_resumePolling = false;
  PortReturnNotifier m_reconnect;

  void RecordSessionStart();
  void RecordSessionEnd(bool lost);
  void RecordChecked(const ReplyCheck& check);
  // Says once, on the trace and in the graph tab's tip, that recording stopped.
  void ReportHistoryError();

  std::string m_historyPath;
  std::unique_ptr<history::Recorder> m_recorder;  // from the first opening on
  bool m_recording = false;                       // a session is open in the recorder
  bool m_historyErrorShown = false;
};

}  // namespace vornel
