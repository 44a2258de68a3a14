// The window records what it polls into a history file and draws it on its third page.
#include <gtest/gtest.h>

#include <csignal>

#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "app/vorneldlg.h"
#include "history/events.h"
#include "history/history_reader.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "tests/support/child_process.h"
#include "views/dialog_builder.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;

constexpr char kPackName[] = "HIST1";

class WindowHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    announceDir.Announce(pack.path(), kPackName);
    pack.status.voltage = 1205;
    pack.status.stateWord = 0x0001;
    dlg = std::make_unique<CVornelDlg>();
    dlg->show();
  }

  std::string HistoryPath() const { return (dir.path() + "/history.sqlite").toStdString(); }

  QPushButton* Button(int id) { return GetDlgItemAs<QPushButton>(dlg.get(), id); }

  bool Serve(const std::function<bool()>& pred) {
    return WaitUntil([&] {
      pack.Service();
      return pred();
    });
  }

  void OpenAndPoll() {
    ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
    Button(res::IDC_BTN_OPEN)->click();
    ASSERT_TRUE(dlg->m_bConnected);
    Button(res::IDC_BTN_START)->click();
  }

  QTemporaryDir dir;
  AnnounceDirGuard announceDir;
  PtyPack pack;
  std::unique_ptr<CVornelDlg> dlg;
};

TEST_F(WindowHistory, TheGraphPageSitsBesideTheTwoPagesAndTellsWhereItRecords) {
  QTabBar* tabs = dlg->m_tab->tabBar();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "상세보기");
  EXPECT_EQ(tabs->tabText(1), "코드보기");
  EXPECT_EQ(tabs->tabText(2), "그래프");
  EXPECT_EQ(dlg->HistoryPath(), "");
  dlg->SetHistoryPath(HistoryPath());
  EXPECT_TRUE(tabs->tabToolTip(2).contains(QString::fromStdString(HistoryPath())));
  tabs->setCurrentIndex(2);
  EXPECT_TRUE(dlg->m_tabGraph.isVisibleTo(dlg.get()));
  EXPECT_FALSE(dlg->m_tabDraw.isVisibleTo(dlg.get()));
}

TEST_F(WindowHistory, AnOpeningIsASessionWithItsRepliesAndAlarms) {
  dlg->SetHistoryPath(HistoryPath());
  OpenAndPoll();
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 3; }));
  Button(res::IDC_BTN_OPEN)->click();  // CLOSE
  dlg.reset();                         // the writer commits what is queued

  history::HistoryReader reader(HistoryPath());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  const history::SessionSummary& s = sessions[0];
  EXPECT_EQ(s.program, "vornel");
  EXPECT_EQ(s.port, kPackName);
  EXPECT_EQ(s.baud, "19200");
  EXPECT_EQ(s.batteryId, 0x60);
  EXPECT_EQ(s.endKind, history::SessionEnd::kClosed);
  EXPECT_GE(s.samples, 2);
  EXPECT_EQ(s.alarmsRaised, 1);
  for (const history::StoredSample& sample : reader.Samples(s.id, s.startMs, *s.endMs)) {
    EXPECT_EQ(sample.values[0], 1205);
  }
}

// A service manager stops the window with SIGTERM (Ctrl-C is SIGINT): it closes as its
// close box does, and the session it recorded gets its end.
TEST_F(WindowHistory, SigtermClosesTheWindowAndEndsItsSession) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::size_t before = pack.requestCount();
    ChildProcess app({VORNEL_APP_PATH, "--port", kPackName, "--start", "--history", HistoryPath()});
    ASSERT_TRUE(Serve([&] {
      app.Collect();
      return pack.requestCount() >= before + 2 || app.Exited();
    })) << app.err();
    app.Signal(signal);
    EXPECT_EQ(app.Wait(20s), 0) << app.err();
    EXPECT_EQ(app.termSignal(), 0);
  }
  history::HistoryReader reader(HistoryPath());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  for (const history::SessionSummary& s : sessions) {
    EXPECT_EQ(s.program, "vornel");
    EXPECT_EQ(s.endKind, history::SessionEnd::kClosed);
  }
}

TEST_F(WindowHistory, ZerosAfterASilenceAreNoReadings) {
  dlg->SetHistoryPath(HistoryPath());
  OpenAndPoll();
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 2; }));
  pack.answering = false;
  // The values fall to zero on the tenth staleness tick.
  ASSERT_TRUE(Serve([&] { return dlg->Core().batteryStatus().voltage == 0; }));
  pack.answering = true;
  const std::size_t seen = pack.requestCount();
  ASSERT_TRUE(Serve(
      [&] { return pack.requestCount() >= seen + 2 && dlg->Core().batteryStatus().voltage != 0; }));
  Button(res::IDC_BTN_OPEN)->click();
  dlg.reset();

  history::HistoryReader reader(HistoryPath());
  const history::SessionSummary s = reader.Sessions().at(0);
  for (const history::StoredSample& sample : reader.Samples(s.id, s.startMs, *s.endMs)) {
    EXPECT_EQ(sample.values[0], 1205) << sample.timeMs;
  }
  EXPECT_EQ(reader.Silences(s.id, s.startMs, *s.endMs).size(), 1U);
}

TEST_F(WindowHistory, WithoutAHistoryFileNothingIsWritten) {
  OpenAndPoll();
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= 2; }));
  Button(res::IDC_BTN_OPEN)->click();
  dlg.reset();
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(WindowHistory, AFileItCannotUseStopsRecordingButNotPolling) {
  const std::string path = HistoryPath();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a database, but someone's notes", f);
    std::fclose(f);
  }
  dlg->SetHistoryPath(path);
  OpenAndPoll();
  ASSERT_TRUE(Serve([&] { return !dlg->HistoryError().empty(); }));
  EXPECT_NE(dlg->HistoryError().find("not a database"), std::string::npos) << dlg->HistoryError();
  const std::size_t seen = pack.requestCount();
  ASSERT_TRUE(Serve([&] { return pack.requestCount() >= seen + 2; }));
  EXPECT_TRUE(dlg->m_tab->tabBar()->tabToolTip(2).startsWith("Not recording"));
}

}  // namespace
}  // namespace vornel::test
