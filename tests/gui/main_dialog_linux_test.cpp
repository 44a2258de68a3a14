// The main dialog offscreen on Linux: the about box from its right-click menu, and the port
// list of announced simulated packs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "app/vorneldlg.h"
#include "platform/sim_announce.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "views/dialog_builder.h"
#include "vornel_version.h"

namespace vornel::test {
namespace {

// What only Linux has: the about item in a menu of the dialog's own (window managers own
// the system menu there), and simulated packs announced to the port list.
class MainDialogOnLinux : public ::testing::Test {
 protected:
  AnnounceDirGuard announceDir;
  CVornelDlg dlg;
};

TEST_F(MainDialogOnLinux, MenuEndsWithASeparatorAndTheAboutItemWhichOpensTheAboutBox) {
  QMenu* menu = dlg.SystemMenu();
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  ASSERT_GE(actions.size(), 2);
  EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
  QAction* about = actions.back();
  EXPECT_EQ(about->text(), "Vornel 정보(&A)...");
  EXPECT_EQ(about->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
  EXPECT_TRUE(dlg.actions().contains(about)) << "the shortcut works without the menu";

  dlg.show();
  ModalCatcher box;
  about->trigger();
  ASSERT_TRUE(box.caught());
  EXPECT_EQ(box.className(), "vornel::CAboutDlg");
  EXPECT_EQ(box.title(), "Vornel 정보");
  EXPECT_TRUE(box.labels().contains(QStringLiteral("Vornel, 버전 ") + kVersion))
      << box.labels().join('|').toStdString();
  EXPECT_EQ(box.text(), "확인");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.m_comboId->currentText(), "60");
}

class PortList : public MainDialogOnLinux {
 protected:
  void SetUp() override {
    announceDir.Announce(first.slavePath(), "SIM2");
    announceDir.Announce(second.slavePath(), "SIM10");
  }
  int IndexOf(const char* name) { return dlg.m_comboPort->findText(QString::fromLatin1(name)); }

  PtyPair first;
  PtyPair second;
};

TEST_F(PortList, IsRebuiltInTextOrderAtEveryDropDownWithoutASelection) {
  dlg.m_comboPort->showPopup();
  dlg.m_comboPort->hidePopup();
  ASSERT_GE(IndexOf("SIM10"), 0);
  EXPECT_EQ(IndexOf("SIM2"), IndexOf("SIM10") + 1);
  EXPECT_EQ(dlg.m_comboPort->currentIndex(), -1);

  ASSERT_TRUE(ChooseEntry(dlg.m_comboPort, "SIM2"));
  EXPECT_EQ(dlg.m_comboPort->currentText(), "SIM2");
  // The simulator behind it ends and withdraws it. (Closing the pty alone would not do
  // here: another test running beside us may be handed the same /dev/pts number.)
  Withdraw(announceDir.path(), "SIM2");
  dlg.m_comboPort->showPopup();
  dlg.m_comboPort->hidePopup();
  EXPECT_EQ(IndexOf("SIM2"), -1);
  EXPECT_GE(IndexOf("SIM10"), 0);
  EXPECT_EQ(dlg.m_comboPort->currentIndex(), -1);
}

TEST_F(PortList, ASelectionChangeInAnyListCopiesAllThreeTexts) {
  ASSERT_TRUE(ChooseEntry(dlg.m_comboPort, "SIM10"));
  EXPECT_EQ(dlg.m_strComPort, "SIM10");
  ASSERT_TRUE(ChooseEntry(dlg.m_comboId, "7F"));
  EXPECT_EQ(dlg.m_strBatteryId, "7F");
  EXPECT_EQ(dlg.m_strComPort, "SIM10");
  EXPECT_EQ(dlg.m_strBaudRate, "19200");

  // Dropped down again and closed without a choice: the list shows nothing, the member
  // keeps the earlier choice until another list's change copies the empty text.
  dlg.m_comboPort->showPopup();
  dlg.m_comboPort->hidePopup();
  EXPECT_EQ(dlg.m_comboPort->currentIndex(), -1);
  EXPECT_EQ(dlg.m_strComPort, "SIM10");
  ASSERT_TRUE(ChooseEntry(dlg.m_comboBaud, "9600"));
  EXPECT_EQ(dlg.m_strBaudRate, "9600");
  EXPECT_EQ(dlg.m_strComPort, "");
  EXPECT_EQ(dlg.m_strBatteryId, "7F");

  ModalCatcher box;
  GetDlgItemAs<QPushButton>(&dlg, res::IDC_BTN_OPEN)->click();
  EXPECT_EQ(box.text(), "ERROR!");
  EXPECT_EQ(dlg.m_bOpened, 0);
}

}  // namespace
}  // namespace vornel::test
