// The detail view with real widgets: the values and alarm boxes it shows, and how they
// fall to zero when frame ends stop. Bytes reach it through the window's own frame loop
// from a port opened on a pseudo-terminal; the staleness tick is driven by hand with its
// id.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <array>

#include "app/vorneldlg.h"
#include "protocol/frame.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "tests/support/frames.h"
#include "views/dialog_builder.h"

namespace vornel::test {
namespace {

constexpr int kFlagCount = kAlarmCount;

struct ShowCase {
  const char* name;
  BatteryStatus status;
  std::array<const char*, 10> texts;  // labels 1023, 1063 .. 1071
  unsigned raisedBoxes;               // bit k: box 1024 + k marked and enabled
};

constexpr char kPortName[] = "PAGE1";

class DetailView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ticks come only from the test, so that waiting for bytes adds none.
    page().staleTimer().stop();
    announceDir.Announce(pty.slavePath(), kPortName);
    ASSERT_TRUE(ChooseEntry(dlg.m_comboPort, kPortName));
    GetDlgItemAs<QPushButton>(&dlg, res::IDC_BTN_OPEN)->click();
    ASSERT_TRUE(dlg.m_bConnected);
  }

  CTABDRAW& page() { return dlg.m_tabDraw; }
  // The values the page shows.
  BatteryStatus& shown() { return dlg.Core().batteryStatus(); }

  std::array<QString, 10> Texts() {
    std::array<QString, 10> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i] = LabelText(&page(), res::kValueLabelIds[i]);
    }
    return texts;
  }

  void Tick(int times = 1, uintptr_t id = CTABDRAW::IDT_STALE) {
    for (int i = 0; i < times; ++i) page().OnTimer(id);
  }

  // Sends the bytes down the line and waits until the window has stored them all. Each
  // piece stays under the ring's size, so the write position reaches its goal only
  // once the whole piece is in.
  void Feed(const std::vector<uint8_t>& bytes) {
    constexpr std::size_t kPiece = ReceiveRing::kSize - 1;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, bytes.size() - at);
      const uint16_t goal =
          static_cast<uint16_t>((dlg.GetReceiveRing().writePos() + n) % ReceiveRing::kSize);
      ASSERT_TRUE(
          pty.Write(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n))));
      ASSERT_TRUE(WaitUntil([&] { return dlg.GetReceiveRing().writePos() == goal; }));
    }
  }

  bool ShowsZeros() { return Texts()[0] == "0.00" && Texts()[2] == "0"; }

  AnnounceDirGuard announceDir;
  PtyPair pty;
  CVornelDlg dlg;
};

class ShowBatteryStatusRow : public DetailView, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowBatteryStatusRow, ShowsEachFieldInItsLabelAndTheAlarmBitsInTheBoxes) {
  shown() = GetParam().status;
  page().ShowBatteryStatus();
  const auto texts = Texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], QString::fromUtf8(GetParam().texts[i]))
        << "label " << res::kValueLabelIds[i];
  }
  for (int k = 0; k < kFlagCount; ++k) {
    const bool raised = (GetParam().raisedBoxes >> k) & 1U;
    EXPECT_EQ(page().m_chkFlag[k]->isChecked(), raised) << "box " << 1024 + k;
    EXPECT_EQ(page().m_chkFlag[k]->isEnabled(), raised) << "box " << 1024 + k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShowBatteryStatusRow,
    ::testing::Values(
        ShowCase{"DistinctValuesLandInTheirOwnLabels",
                 {1205, -105, 87, 0x004A, 45, 321, 253, 99, 5025, 1234},
                 {"12.05", "- 1.05", "87", "99", "25.3", "4a", "45", "321", "50.25", "123.4"},
                 0x4A},
        ShowCase{"LargestMagnitudesAndAllAlarms",
                 {65535, -32768, 65535, 0x007F, 65535, 65535, -5, 65535, 65535, 65535},
                 {"655.35", "- 327.68", "65535", "65535", "- 0.5", "7f", "65535", "65535", "655.35",
                  "6553.5"},
                 0x7F},
        ShowCase{"HighStateBitsRaiseNoBox",
                 {7, 0, 0, 0xFF80, 0, 0, -25, 0, 7, 0},
                 {"0.07", "0.00", "0", "0", "- 2.5", "ff80", "0", "0", "0.07", "0.0"},
                 0x00},
        ShowCase{"OnlyBitZeroOfTheLowSeven",
                 {1000, 250, 50, 0x0081, 1, 2, 0, 100, 100, 10},
                 {"10.00", "2.50", "50", "100", "0.0", "81", "1", "2", "1.00", "1.0"},
                 0x01}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DetailView, UsesTheKoreanFaceForValuesCaptionsAndUnits) {
  shown().voltage = 1;
  page().ShowBatteryStatus();
  const auto* value = GetDlgItemAs<QLabel>(&page(), res::IDC_STATIC_VOLTAGE);
  const auto* caption = GetDlgItemAs<QLabel>(&page(), res::kCaptionLabelIds[0]);
  const auto* unit = GetDlgItemAs<QLabel>(&page(), res::kUnitLabelIds[0]);
  for (const QLabel* label : std::array<const QLabel*, 2>{value, caption}) {
    EXPECT_EQ(label->font().pixelSize(), 20);
    EXPECT_EQ(label->font().weight(), QFont::Bold);
  }
  EXPECT_EQ(unit->font().pixelSize(), 15);
  EXPECT_EQ(unit->font().weight(), QFont::Medium);
  EXPECT_EQ(QFontInfo(caption->font()).family(), "NanumGothic");
}

TEST_F(DetailView, ZeroesOnTheNinthTickAfterStartAndOnlyOnce) {
  // The count belongs to the program; CTest runs each case in a process of its own.
  if (page().staleTicks() != 1) GTEST_SKIP() << "needs a fresh process";
  shown().voltage = 1205;
  page().ShowBatteryStatus();
  Tick(8);
  EXPECT_EQ(Texts()[0], "12.05");
  Tick();
  EXPECT_EQ(Texts(), (std::array<QString, 10>{"0.00", "0.00", "0", "0", "0.0", "0", "0", "0",
                                              "0.00", "0.0"}));
  // Further silence zeroes nothing again.
  shown().voltage = 777;
  page().ShowBatteryStatus();
  Tick(100);
  EXPECT_EQ(Texts()[0], "7.77");
  EXPECT_EQ(page().staleTicks(), 21);
}

TEST_F(DetailView, ZeroesOnTheTenthTickAfterAFrameEnd) {
  BatteryStatus status;
  status.voltage = 1205;
  status.stateWord = 0x0001;
  Feed(Reply(0x60, status));
  ASSERT_EQ(Texts()[0], "12.05");
  Tick(9);
  EXPECT_EQ(Texts()[0], "12.05");
  EXPECT_TRUE(page().m_chkFlag[0]->isChecked());
  Tick();
  EXPECT_TRUE(ShowsZeros());
  EXPECT_FALSE(page().m_chkFlag[0]->isChecked());
  EXPECT_FALSE(page().m_chkFlag[0]->isEnabled());
  EXPECT_EQ(shown(), BatteryStatus{});
}

TEST_F(DetailView, RejectedFramesKeepTheLastValuesOnShow) {
  BatteryStatus good;
  good.voltage = 1205;
  BatteryStatus other;
  other.voltage = 999;
  Feed(Reply(0x60, good));
  for (int round = 0; round < 5; ++round) {
    Tick(9);
    // Wrong checksum, another pack, and our own request echoed: all rejected.
    Feed(Reply(0x60, other, round % 2 == 0 ? 1 : -1));
    Tick(9);
    Feed(Reply(0x61, other));
    Tick(9);
    const StatusRequest echo = BuildStatusRequest(0x60);
    Feed({echo.begin(), echo.end()});
  }
  EXPECT_EQ(Texts()[0], "12.05");
  Tick(10);
  EXPECT_TRUE(ShowsZeros());
}

TEST_F(DetailView, ATickWithAnotherIdChangesNothing) {
  shown().voltage = 1205;
  page().ShowBatteryStatus();
  const uint16_t before = page().staleTicks();
  for (uintptr_t id : {uintptr_t{0}, uintptr_t{10}, uintptr_t{11}, uintptr_t{13}}) Tick(30, id);
  EXPECT_EQ(page().staleTicks(), before);
  EXPECT_EQ(Texts()[0], "12.05");
}

TEST_F(DetailView, ReadsTheChosenIdFromTheMainWindowAtEveryFrame) {
  BatteryStatus status;
  status.soc = 42;
  ASSERT_TRUE(ChooseEntry(dlg.m_comboId, "7F"));
  Feed(Reply(0x60, status));
  EXPECT_NE(Texts()[2], "42");
  Feed(Reply(0x7F, status));
  EXPECT_EQ(Texts()[2], "42");
}

TEST_F(DetailView, FrameEndsLeaveTheCodeBoxUnchanged) {
  dlg.m_tabCode.m_editCode->setPlainText("operator notes");
  BatteryStatus status;
  status.voltage = 1;
  Feed(Reply(0x60, status));
  Feed(Reply(0x60, status, 1));
  EXPECT_EQ(dlg.m_tabCode.m_editCode->toPlainText(), "operator notes");
}

}  // namespace
}  // namespace vornel::test
