// The window end to end on real pseudo-terminals: a pack played by the test, and the
// simulator program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <memory>

#include "app/vorneldlg.h"
#include "comm/mycomm.h"
#include "platform/port_list.h"
#include "protocol/frame.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_time.h"
#include "tests/support/trace_capture.h"
#include "views/dialog_builder.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;

constexpr char kPackName[] = "PACK1";

QString StatusText(const CVornelDlg& dlg) {
  return dlg.StatusLine()->text();
}

// The values greyed and every alarm box in the greyed colours, as the page draws them
// when nothing is being read.
bool DrawnStale(const CTABDRAW& page) {
  if (page.ValuesLive()) return false;
  for (const QCheckBox* box : page.m_chkFlag) {
    const QPalette& palette = box->palette();
    if (palette.color(QPalette::Active, QPalette::WindowText) !=
        palette.color(QPalette::Disabled, QPalette::WindowText)) {
      return false;
    }
  }
  return true;
}

class WindowAgainstPack : public ::testing::Test {
 protected:
  void SetUp() override {
    announceDir.Announce(pack.path(), kPackName);
    pack.status.voltage = 1205;
    pack.status.current = -105;
    pack.status.soc = 87;
    pack.status.stateWord = 0x0041;
    dlg = std::make_unique<CVornelDlg>();
    dlg->show();
  }

  void TearDown() override { dlg.reset(); }

  QPushButton* Button(int id) { return GetDlgItemAs<QPushButton>(dlg.get(), id); }
  QString Value(int id) { return LabelText(&dlg->m_tabDraw, id); }
  QString Voltage() { return Value(res::IDC_STATIC_VOLTAGE); }

  // Waits while the pack answers.
  bool Serve(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return WaitUntil(
        [&] {
          pack.Service();
          return pred();
        },
        limit);
  }

  void Open() {
    ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
    Button(res::IDC_BTN_OPEN)->click();
    ASSERT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
    ASSERT_TRUE(dlg->m_bConnected);
  }

  AnnounceDirGuard announceDir;
  PtyPack pack;
  std::unique_ptr<CVornelDlg> dlg;
};

TEST_F(WindowAgainstPack, PollsTheChosenIdEveryHalfSecondAndShowsTheReplies) {
  Open();
  QElapsedTimer sinceStart;
  sinceStart.start();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(dlg->IsPolling());
  // The first request comes one period after START, not at once. A busy machine can only
  // make it later; a timer may fire a few percent early.
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 1; }));
  EXPECT_GE(sinceStart.elapsed(), 450);

  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));
  EXPECT_EQ(Value(res::IDC_STATIC_CURRENT), "- 1.05");
  EXPECT_EQ(Value(res::IDC_STATIC_SOC), "87");
  EXPECT_EQ(Value(res::IDC_STATIC_STATE), "41");
  EXPECT_TRUE(dlg->m_tabDraw.m_chkFlag[0]->isChecked());
  EXPECT_TRUE(dlg->m_tabDraw.m_chkFlag[6]->isChecked());
  EXPECT_FALSE(dlg->m_tabDraw.m_chkFlag[1]->isChecked());
  const StatusRequest expected = BuildStatusRequest(0x60);
  ASSERT_GE(pack.requestCount(), 1U);
  EXPECT_EQ(pack.requests().front(), expected);

  // Not faster than one request per period: at most four in 1.6 s after a request.
  const std::size_t before = pack.requestCount();
  QElapsedTimer clock;
  clock.start();
  Serve([] { return false; }, 1600ms);
  const auto window = clock.elapsed();
  EXPECT_LE(pack.requestCount() - before, static_cast<std::size_t>(window / 450 + 1));
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= before + 2; }));
  EXPECT_EQ(pack.strayBytes(), 0U);
  for (const StatusRequest& request : pack.requests()) EXPECT_EQ(request, expected);

  Button(res::IDC_BTN_STOP)->click();
  EXPECT_FALSE(dlg->IsPolling());
  Serve([] { return false; }, 200ms);  // a request already under way
  const std::size_t stopped = pack.requestCount();
  Serve([] { return false; }, 1200ms);
  EXPECT_EQ(pack.requestCount(), stopped);
}

TEST_F(WindowAgainstPack, ASecondStartRestartsThePeriod) {
  Open();
  QElapsedTimer clock;
  clock.start();
  Button(res::IDC_BTN_START)->click();
  Serve([] { return false; }, 250ms);
  Button(res::IDC_BTN_START)->click();
  const auto secondStart = clock.elapsed();
  Serve([] { return false; }, 350ms);
  const auto quiet = clock.elapsed();
  if (secondStart > 400 || quiet - secondStart > 450) {
    GTEST_SKIP() << "the machine is too slow to tell the periods apart";
  }
  // A first period left running would have ended at 500 ms after the first START.
  EXPECT_EQ(pack.requestCount(), 0U);
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 1; }));
}

TEST_F(WindowAgainstPack, ANewIdGoesOutAtTheNextTickAndTheOldPacksRepliesAreRejected) {
  Open();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));

  // The pack keeps answering as 60 with new values; the window now wants 7F.
  pack.replyId = 0x60;
  pack.status.voltage = 999;
  ASSERT_TRUE(ChooseEntry(dlg->m_comboId, "7F"));
  const std::size_t switched = pack.requestCount();
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= switched + 3; }));
  const StatusRequest for7F = BuildStatusRequest(0x7F);
  EXPECT_EQ(pack.requests().back(), for7F);
  EXPECT_EQ(for7F,
            (StatusRequest{0xAF, 0xFA, 0x7F, 0x05, 0x01, 0x7F, 0x7F, 0x07, 0x8A, 0xAF, 0xA0}));
  // Rejected replies still count as frame ends: the last accepted values stay.
  EXPECT_EQ(Voltage(), "12.05");

  pack.replyId.reset();
  ASSERT_TRUE(Serve([&] { return Voltage() == "9.99"; }));
}

TEST_F(WindowAgainstPack, SilenceZeroesTheValuesAndAnswersBringThemBack) {
  Open();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));
  pack.answering = false;
  ASSERT_TRUE(Serve([&] { return Voltage() == "0.00"; }));
  EXPECT_EQ(Value(res::IDC_STATIC_CURRENT), "0.00");
  EXPECT_FALSE(dlg->m_tabDraw.m_chkFlag[0]->isChecked());
  pack.answering = true;
  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));
}

TEST_F(WindowAgainstPack, TakesABatchLargerThanOneBufferWhole) {
  Open();
  // Filler without markers, then three replies, all in one write; nothing follows.
  std::vector<uint8_t> burst(180, 0x11);
  for (uint16_t voltage : std::array<uint16_t, 3>{101, 202, 303}) {
    BatteryStatus status;
    status.voltage = voltage;
    const StatusReply reply = BuildStatusReply(0x60, status);
    burst.insert(burst.end(), reply.begin(), reply.end());
  }
  ASSERT_TRUE(pack.pty().Write(burst));
  EXPECT_TRUE(WaitUntil([&] { return Voltage() == "3.03"; }));
}

TEST_F(WindowAgainstPack, CloseEndsPollingAndANewOpenStartsIdle) {
  Open();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve([&] { return dlg->CurrentLinkStatus().accepted >= 1; }));
  ASSERT_TRUE(dlg->m_tabDraw.ValuesLive());
  Button(res::IDC_BTN_OPEN)->click();
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_FALSE(dlg->IsPolling());
  EXPECT_FALSE(dlg->Core().IsOpen());
  EXPECT_FALSE(dlg->m_bConnected);
  // What is on show is no longer read: greyed at once, and its age goes on counting.
  EXPECT_FALSE(dlg->m_tabDraw.ValuesLive());
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| closed | last reply "));
  // The let-go object is deleted once its reader reports its end.
  ASSERT_TRUE(WaitUntil([&] { return dlg->PendingReleases() == 0; }));
  Serve([] { return false; }, 300ms);
  const std::size_t closed = pack.requestCount();

  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
  Button(res::IDC_BTN_OPEN)->click();
  ASSERT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
  // The counters are this opening's.
  EXPECT_EQ(dlg->CurrentLinkStatus().accepted, 0U);
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| accepted 0, rejected 0"));
  Serve([] { return false; }, 1200ms);
  EXPECT_EQ(pack.requestCount(), closed) << "no request before START";
  pack.status.voltage = 4321;
  Button(res::IDC_BTN_START)->click();
  EXPECT_TRUE(Serve([&] { return Voltage() == "43.21"; }));
}

TEST_F(WindowAgainstPack, PullingThePlugLeavesTheWindowWorkingAndCloseReleasesThePort) {
  Open();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));
  pack.Unplug();
  // The window stays responsive: values fall to zero by themselves.
  ASSERT_TRUE(WaitUntil([&] { return Voltage() == "0.00"; }));
  dlg->m_tab->tabBar()->setCurrentIndex(1);
  EXPECT_TRUE(dlg->m_tabCode.isVisible());
  Button(res::IDC_BTN_OPEN)->click();
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_TRUE(WaitUntil([&] { return dlg->PendingReleases() == 0; }));
}

struct EndCase {
  const char* name;
  bool polling;
  bool closedFirst;  // CLOSE just before the end, its reader not yet reported
};

class EndingTheWindow : public WindowAgainstPack, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndingTheWindow, EndsCleanlyAndReleasesThePort) {
  Open();
  if (GetParam().polling) {
    Button(res::IDC_BTN_START)->click();
    ASSERT_TRUE(Serve([&] { return Voltage() == "12.05"; }));
  }
  if (GetParam().closedFirst) Button(res::IDC_BTN_OPEN)->click();
  // Keep the line busy while the window goes.
  pack.pty().Write(std::vector<uint8_t>(64, 0x22));
  dlg.reset();

  // The port can be opened again: nothing holds it.
  auto mailbox = std::make_shared<NotifyMailbox>([](unsigned, uintptr_t, intptr_t) { return 0; });
  CMycomm again(pack.path(), "19200", "None", "8 Bit", "1 Bit");
  EXPECT_TRUE(again.OpenPort(mailbox)) << again.LastError();
  mailbox->Detach();
}

INSTANTIATE_TEST_SUITE_P(States, EndingTheWindow,
                         ::testing::Values(EndCase{"WhileOpen", false, false},
                                           EndCase{"WhilePolling", true, false},
                                           EndCase{"RightAfterClose", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The simulator program on its own pseudo-terminal.
class WindowAgainstSimulator : public ::testing::Test {
 protected:
  // Starts vornel-sim with the arguments and waits for its announcement line.
  bool StartSim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        VORNEL_SIM_PATH, "--announce-dir", announceDir.path(), "--name", "SIMT", "--seed", "7"};
    argv.insert(argv.end(), args.begin(), args.end());
    sim = std::make_unique<ChildProcess>(argv);
    return WaitUntil([&] {
      sim->Collect();
      return sim->out().find("listed as SIMT") != std::string::npos;
    });
  }

  void TearDown() override {
    dlg.reset();
    if (sim != nullptr && !sim->Exited()) {
      sim->Signal(SIGTERM);
      sim->Wait(20s);
    }
  }

  AnnounceDirGuard announceDir;
  std::unique_ptr<ChildProcess> sim;
  std::unique_ptr<CVornelDlg> dlg;
};

TEST_F(WindowAgainstSimulator, ShowsOnlyTheTrueValuesThroughSplitsGarbageAndDamage) {
  ASSERT_TRUE(StartSim({"--voltage",
                        "1205",
                        "--current",
                        "-105",
                        "--soc",
                        "87",
                        "--soh",
                        "99",
                        "--temperature",
                        "253",
                        "--state",
                        "0x41",
                        "--charge-min",
                        "45",
                        "--discharge-min",
                        "321",
                        "--capacity",
                        "5025",
                        "--energy",
                        "1234",
                        "--split-every",
                        "2",
                        "--garbage-every",
                        "3",
                        "--bad-checksum-every",
                        "4",
                        "--wrong-id-every",
                        "5",
                        "--echo-every",
                        "3"}))
      << (sim ? sim->out() + sim->err() : std::string());
  dlg = std::make_unique<CVornelDlg>();
  dlg->show();
  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, "SIMT"));
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->click();
  ASSERT_EQ(GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->text(), "CLOSE");
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_START)->click();

  const std::array<QString, 10> truth = {"12.05", "- 1.05", "87",  "99",    "25.3",
                                         "41",    "45",     "321", "50.25", "123.4"};
  const std::array<QString, 10> zeros = {"0.00", "0.00", "0", "0",    "0.0",
                                         "0",    "0",    "0", "0.00", "0.0"};
  int shownTrue = 0;
  QElapsedTimer clock;
  clock.start();
  // Watch about 15 replies' worth of traffic; every look must show the truth or zeros.
  while (clock.elapsed() < 8000 || shownTrue == 0) {
    std::array<QString, 10> now;
    for (std::size_t i = 0; i < now.size(); ++i) {
      now[i] = LabelText(&dlg->m_tabDraw, res::kValueLabelIds[i]);
    }
    const bool blank = now[0] == " ";
    ASSERT_TRUE(now == truth || now == zeros || blank) << now[0].toStdString();
    if (now == truth) ++shownTrue;
    if (clock.elapsed() > 60000) break;
    Pump(50ms);
  }
  EXPECT_GT(shownTrue, 0);
  EXPECT_FALSE(sim->Exited()) << sim->err();
}

// A line that echoes: every request comes back, so frame ends keep coming and the
// staleness count never runs out; only the accepted replies tell that the pack is there.
TEST_F(WindowAgainstPack, AnEchoingLineWithASilentPackGreysTheValuesWithinTwoAndAHalfSeconds) {
  Open();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve([&] { return Voltage() == "12.05" && dlg->m_tabDraw.ValuesLive(); }));
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| polling |"));

  pack.answering = false;
  pack.echoing = true;
  const std::size_t requestsBefore = pack.requestCount();
  double greyedAfter = -1;  // seconds since the last accepted reply when first greyed
  bool passedForLive = false;
  // Three seconds of echoes: greyed by 2.5 s after the last reply, and never live again.
  Serve(
      [&] {
        const LinkStatus status = dlg->CurrentLinkStatus();
        const double since = status.sinceAccepted.value_or(0);
        if (greyedAfter < 0 && !dlg->m_tabDraw.ValuesLive()) greyedAfter = since;
        if (greyedAfter >= 0 && dlg->m_tabDraw.ValuesLive()) passedForLive = true;
        return since > 3.5;
      },
      10s);
  EXPECT_GE(greyedAfter, 2.0);
  EXPECT_LT(greyedAfter, 2.5);
  EXPECT_FALSE(passedForLive);
  EXPECT_GE(pack.requestCount(), requestsBefore + 5) << "the requests kept coming back";
  EXPECT_GT(dlg->CurrentLinkStatus().rejected, 4u) << "each echo is a rejected frame";
  // The echoes kept the staleness count from running out: the old values stay, greyed.
  EXPECT_EQ(Voltage(), "12.05");
  EXPECT_FALSE(GetDlgItem(&dlg->m_tabDraw, res::IDC_STATIC_VOLTAGE)->isEnabled());
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| no valid reply for 3 s |"));

  pack.echoing = false;
  pack.answering = true;
  EXPECT_TRUE(Serve([&] { return dlg->m_tabDraw.ValuesLive(); }));
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| polling |"));
}

TEST_F(WindowAgainstPack, AFailedOpenSaysWhyInTheBoxTheStatusLineAndTheTrace) {
  // Another holder of the port: this process, through a descriptor of its own.
  const int holder = open(pack.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  TraceCapture trace;
  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
  ModalCatcher box;
  Button(res::IDC_BTN_OPEN)->click();
  close(holder);

  const std::string held =
      "held by another program: gui_e2e_tests (pid " + std::to_string(getpid()) + ")";
  EXPECT_EQ(box.text(), "ERROR!");
  EXPECT_EQ(box.informativeText().toStdString(),
            held + "\nend that program, or choose another port");
  EXPECT_EQ(StatusText(*dlg).toStdString(), "PACK1 19200 baud, ID 60 | closed: " + held);
  // In the words vornel-cli uses too: the port, the system's words, what they mean here.
  EXPECT_THAT(trace.text(), ::testing::StartsWith("vornel: cannot open PACK1: "));
  EXPECT_THAT(trace.text(), ::testing::HasSubstr(held + "; end that program"));
  EXPECT_EQ(dlg->m_bOpened, 0);
}

TEST_F(WindowAgainstPack, StartOptionsOpenAndPollAsChosen) {
  StartOptions options;
  options.port = kPackName;
  options.baud = "115200";
  options.batteryId = "61";
  options.start = true;
  dlg->ApplyStartOptions(options);
  EXPECT_EQ(dlg->m_comboPort->currentText(), kPackName);
  EXPECT_EQ(dlg->m_comboBaud->currentText(), "115200");
  EXPECT_EQ(dlg->m_comboId->currentText(), "61");
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
  EXPECT_TRUE(dlg->IsPolling());
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 1; }));
  EXPECT_EQ(pack.requests().front()[2], 0x61);
}

// run.sh's start: the pack is chosen in the list, and OPEN is still the operator's.
TEST_F(WindowAgainstPack, AStartPortOnlyChosenShowsInTheListAndStaysClosed) {
  StartOptions options;
  options.port = kPackName;
  options.open = false;
  ModalCatcher box;
  dlg->ApplyStartOptions(options);
  Pump(300ms);
  EXPECT_FALSE(box.caught()) << box.text().toStdString();
  EXPECT_EQ(dlg->m_comboPort->currentText(), kPackName);
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_FALSE(dlg->Core().IsOpen());
  EXPECT_FALSE(dlg->IsPolling());
  EXPECT_EQ(StatusText(*dlg).toStdString(), "PACK1 19200 baud, ID 60 | closed");

  // OPEN then opens the chosen port.
  Button(res::IDC_BTN_OPEN)->click();
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
  EXPECT_TRUE(dlg->Core().IsOpen());
}

// The window against vornel-sim that hangs up; a new one comes under the same name.
class WindowReconnecting : public WindowAgainstSimulator {
 protected:
  void OpenSim() {
    dlg = std::make_unique<CVornelDlg>();
    dlg->show();
    ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, "SIMT"));
    GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->click();
    ASSERT_TRUE(dlg->m_bConnected);
  }
  QPushButton* Button(int id) { return GetDlgItemAs<QPushButton>(dlg.get(), id); }
};

TEST_F(WindowReconnecting, PollingResumesOnANewSimulatorOfTheSameNameWithoutAClick) {
  ASSERT_TRUE(StartSim({"--hangup-after", "2"}));
  OpenSim();
  Button(res::IDC_BTN_START)->click();
  ASSERT_TRUE(WaitUntil([&] { return dlg->CurrentLinkStatus().accepted > 0; }));
  ASSERT_TRUE(WaitUntil([&] { return dlg->IsReconnecting(); }));
  EXPECT_THAT(StatusText(*dlg).toStdString(),
              ::testing::HasSubstr("| port lost, reconnecting: waiting for simulated pack SIMT |"));
  // Nothing is read: the values and the alarm boxes are drawn stale at once.
  EXPECT_TRUE(DrawnStale(dlg->m_tabDraw));
  ASSERT_TRUE(WaitUntil([&] { return sim->Exited(); }));
  // The age of the last reply keeps counting while the port is away.
  const QString lostAt = StatusText(*dlg);
  Pump(1200ms);
  EXPECT_NE(StatusText(*dlg), lostAt);
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| last reply "));

  // Waiting costs nothing: no timer of ours runs, only the detail view's own.
  const double cpuBefore = ProcessCpuSeconds();
  Pump(2s);
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.3);
  EXPECT_TRUE(dlg->IsReconnecting());

  const uint64_t acceptedBefore = dlg->CurrentLinkStatus().accepted;
  ASSERT_TRUE(StartSim({}));
  EXPECT_TRUE(WaitUntil([&] {
    return !dlg->IsReconnecting() && dlg->CurrentLinkStatus().accepted > acceptedBefore;
  }));
  EXPECT_TRUE(dlg->IsPolling());
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| polling |"));
  EXPECT_TRUE(WaitUntil([&] { return !DrawnStale(dlg->m_tabDraw); }));
}

// A bench PC that starts before its adapter is plugged in.
TEST_F(WindowReconnecting, AStartPortNotThereYetIsWaitedForAndPolledWhenItAppears) {
  dlg = std::make_unique<CVornelDlg>();
  dlg->show();
  StartOptions options;
  options.port = "SIMT";
  options.start = true;
  ModalCatcher box;
  dlg->ApplyStartOptions(options);
  Pump(300ms);
  EXPECT_FALSE(box.caught()) << box.text().toStdString();
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "CLOSE");
  EXPECT_THAT(StatusText(*dlg).toStdString(),
              ::testing::HasSubstr("| port not there yet: waiting for SIMT |"));
  EXPECT_TRUE(DrawnStale(dlg->m_tabDraw));

  ASSERT_TRUE(StartSim({}));
  EXPECT_TRUE(WaitUntil([&] { return dlg->CurrentLinkStatus().accepted > 0; }));
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| polling |"));
  EXPECT_EQ(dlg->m_comboPort->currentText(), "SIMT") << "the list shows the port it opened";
  EXPECT_TRUE(WaitUntil([&] { return !DrawnStale(dlg->m_tabDraw); }));
}

TEST_F(WindowReconnecting, CloseEndsTheWaitForAStartPortNotThereYet) {
  dlg = std::make_unique<CVornelDlg>();
  dlg->show();
  StartOptions options;
  options.port = "SIMT";
  options.start = true;
  dlg->ApplyStartOptions(options);
  ASSERT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("port not there yet"));
  Button(res::IDC_BTN_OPEN)->click();
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::EndsWith("| closed"));
  ASSERT_TRUE(StartSim({}));
  Pump(1000ms);
  EXPECT_EQ(dlg->m_bOpened, 0) << "nothing is opened once CLOSE ended the wait";
  EXPECT_FALSE(dlg->Core().IsOpen());
}

TEST_F(WindowReconnecting, CloseWhileWaitingStopsWaiting) {
  ASSERT_TRUE(StartSim({"--hangup-after", "1"}));
  OpenSim();
  ASSERT_TRUE(WaitUntil([&] { return dlg->IsReconnecting(); }));
  ASSERT_TRUE(WaitUntil([&] { return sim->Exited(); }));
  Button(res::IDC_BTN_OPEN)->click();
  EXPECT_FALSE(dlg->IsReconnecting());
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_EQ(StatusText(*dlg).toStdString(), "SIMT 19200 baud, ID 60 | closed");

  ASSERT_TRUE(StartSim({}));
  Pump(1500ms);
  EXPECT_EQ(dlg->m_bOpened, 0) << "nothing is reopened once CLOSE ended the wait";
  EXPECT_TRUE(WaitUntil([&] { return dlg->PendingReleases() == 0; }));
}

// A USB adapter that is pulled and plugged in again, and comes back as another ttyUSB: a
// fake sysfs tree describes it, a device folder of links stands for /dev, and a pty
// plays the pack behind each name.
class WindowWithUsbAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree.isValid());
    root = tree.path().toStdString();
    for (const char* dir : {"sys/class/tty", "by-id", "dev"}) {
      std::filesystem::create_directories(root / dir);
    }
    sources.sysfsRoot = (root / "sys").string();
    sources.byIdDir = (root / "by-id").string();
    sources.devDir = (root / "dev").string();
    dlg = std::make_unique<CVornelDlg>();
    dlg->SetPortSources(sources);
    dlg->show();
  }
  void TearDown() override { dlg.reset(); }

  // The same FTDI adapter on USB port 1-2, its tty named `tty`, its node leading to `pack`.
  void Plug(const std::string& tty, const PtyPack& pack) {
    namespace fs = std::filesystem;
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    fs::create_directories(usb);
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "idProduct") << "6001\n";
    std::ofstream(usb / "product") << "FT232R USB UART\n";
    std::ofstream(usb / "serial") << "A50285BI\n";
    const fs::path device = usb / "1-2:1.0" / tty;
    fs::create_directories(device);
    std::ofstream(usb / "1-2:1.0/bInterfaceNumber") << "00\n";
    const fs::path classDir = root / "sys/class/tty" / tty;
    fs::create_directories(classDir);
    fs::create_directory_symlink(fs::relative(device, classDir), classDir / "device");
    fs::create_symlink(pack.path(), root / "dev" / tty);
  }
  void Unplug(const std::string& tty) {
    std::filesystem::remove_all(root / "sys/class/tty" / tty);
    std::filesystem::remove_all(root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    std::filesystem::remove(root / "dev" / tty);
  }

  bool Serve(PtyPack& pack, const std::function<bool()>& pred) {
    return WaitUntil([&] {
      pack.Service();
      return pred();
    });
  }

  AnnounceDirGuard announceDir;  // the device watch's folder, for its events
  QTemporaryDir tree;
  std::filesystem::path root;
  PortSources sources;
  std::unique_ptr<CVornelDlg> dlg;
};

TEST_F(WindowWithUsbAdapter, PollingResumesWhenTheSameAdapterReturnsAsAnotherTtyUsb) {
  PtyPack first;
  first.status.voltage = 1205;
  Plug("ttyUSB0", first);
  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, "ttyUSB0"));
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->click();
  ASSERT_TRUE(dlg->m_bConnected);
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_START)->click();
  ASSERT_TRUE(Serve(first, [&] { return dlg->CurrentLinkStatus().accepted > 0; }));

  // Pulled: the node and the sysfs entry go, and the line hangs up.
  Unplug("ttyUSB0");
  first.Unplug();
  // The lost port object released: the wait's first look is done.
  ASSERT_TRUE(WaitUntil([&] { return dlg->IsReconnecting() && dlg->PendingReleases() == 0; }));
  EXPECT_THAT(StatusText(*dlg).toStdString(),
              ::testing::HasSubstr("waiting for USB 0403:6001 serial A50285BI"));

  // Back on another number; the device watch wakes (here from its announcement folder,
  // as udev does not run in a test) and the window looks again.
  PtyPack second;
  second.status.voltage = 1310;
  Plug("ttyUSB1", second);
  Pump(300ms);
  EXPECT_TRUE(dlg->IsReconnecting()) << "nothing looks without an event";
  PtyPack elsewhere;
  announceDir.Announce(elsewhere.path(), "OTHER");
  ASSERT_TRUE(Serve(second, [&] { return !dlg->IsReconnecting() && second.requestCount() > 0; }));
  EXPECT_EQ(dlg->Core().port(), "ttyUSB1");
  EXPECT_TRUE(dlg->IsPolling());
  EXPECT_EQ(second.requests().back()[2], 0x60);
  EXPECT_TRUE(Serve(
      second, [&] { return LabelText(&dlg->m_tabDraw, res::IDC_STATIC_VOLTAGE) == "13.10"; }));
  EXPECT_THAT(StatusText(*dlg).toStdString(), ::testing::HasSubstr("| polling |"));
}

}  // namespace
}  // namespace vornel::test
