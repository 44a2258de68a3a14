// The main dialog: the connection panel (port, baud rate, OPEN/CLOSE, battery ID), the
// poll cycle (START/STOP and its timer, whose ticks go to the monitor) and the pages, told
// of every frame end, reply and silence.
//
// The monitoring itself (the port's life, the poll rotation, the receive path, staleness,
// the counters) is the monitor's, shared with vornel-cli, and so are the outlets (history,
// MQTT, the live page); the handlers here adapt the operator's clicks to them and their
// events to the pages. Beside the template, one status line along the bottom tells the
// link's state, and a port that goes away is waited for and opened again.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "app/qt_loop_hooks.h"
#include "app/start_options.h"
#include "monitor/link_status.h"
#include "monitor/monitor.h"
#include "outlets/outlets.h"
#include "protocol/poll_settings.h"
#include "protocol/receive_ring.h"
#include "views/sorted_combo_box.h"
#include "views/tab_code.h"
#include "views/tab_ctrl.h"
#include "views/tab_draw.h"
#include "views/tab_graph.h"

namespace vornel {

class CVornelDlg : public QDialog, private MonitorSink {
  Q_OBJECT

 public:
  static constexpr uintptr_t POLL_TIMER_ID = 10;
  static constexpr int POLL_INTERVAL_MS = static_cast<int>(kPollPeriod.count());

  explicit CVornelDlg(QWidget* parent = nullptr);
  // Ends polling, the recording session and every port object still alive.
  ~CVornelDlg() override;

  int DoModal() { return exec(); }

  // The ring and its frame marks, for a look from outside.
  const ReceiveRing& GetReceiveRing() const;
  uint32_t GetFrameMarks() const;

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

  // Copies the three list texts into their members (true) or selects the members'
  // texts in the lists (false).
  void UpdateData(bool saveAndValidate);

  // The menu the dialog offers on a right click, standing in for the system menu where the
  // window manager owns that (nullptr on Windows, whose own system menu has the item).
  QMenu* SystemMenu() const { return m_sysMenu; }
  bool IsPolling() const { return m_pollTimer.isActive(); }
  // The monitoring core the window drives.
  Monitor& Core() { return m_core; }
  // The status line and what it shows.
  QLabel* StatusLine() const { return m_statusLine; }
  LinkStatus CurrentLinkStatus() const;
  // Waiting for a lost port's device to come back.
  bool IsReconnecting() const { return m_core.IsWaiting(); }
  // Where the port list and the reconnection look (tests hand in a fake tree).
  void SetPortSources(PortSources sources) { m_core.SetPortSources(std::move(sources)); }

  // Makes the choices of the command line, then opens the port and starts polling as
  // they say (as if the operator had chosen and pressed OPEN and START). A port that is
  // not there yet is waited for, and opened when it appears.
  void ApplyStartOptions(const StartOptions& options);

  // Records every opening of a port into the history file at path, and draws it on the
  // graph page; "" records nothing (the start). Call before a port is opened.
  void SetHistoryPath(const std::string& path);
  const std::string& HistoryPath() const { return m_outlets.historyPath(); }
  // Why recording stopped, or "" while it works.
  std::string HistoryError() const;

  // Publishes what the window polls to the broker the options name. "" when it started
  // (or nothing was asked for), else why it cannot.
  std::string SetMqtt(const publish::MqttOptions& options);
  // Serves the live page and /metrics as the options say. "" when serving (or nothing was
  // asked for), else why not.
  std::string SetHttp(const web::HttpOptions& http, const std::string& node);
  // The port served on, 0 when not serving.
  int HttpPort() const { return m_outlets.web() != nullptr ? m_outlets.web()->port() : 0; }

  // Port objects let go by CLOSE whose reader has not reported its end yet.
  std::size_t PendingReleases() const { return m_core.PendingReleases(); }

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
  bool m_bConnected = false;
  SortedComboBox* m_comboId = nullptr;
  QString m_strBatteryId;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The system menu's about item, where the system owns that menu.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool OnInitDialog();
  void ShowMessage(const QString& text, const QString& informative = {});
  // The port, rate and ID chosen, handed to the monitor.
  void ChooseLine();
  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;
  // The panel shows the port closed (after CLOSE, or when the link ended by itself).
  void ShowClosed();
  void UpdateStatusLine();
  void OnHistoryEvent(const MonitorEvent& event);

  QMenu* m_sysMenu = nullptr;
  QTimer m_pollTimer;
  QtLoopHooks m_loop;
  Monitor m_core;
  Outlets m_outlets;

  QLabel* m_statusLine = nullptr;
  // Refreshes the status line, so that the age of the last reply keeps counting.
  QTimer m_statusTimer;
};

}  // namespace vornel
