// The main dialog offscreen with real widgets, as on every system: its start state, lists,
// buttons without a port, tabs and keys.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "app/vorneldlg.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "views/dialog_builder.h"
#include "vornel_version.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;

class MainDialog : public ::testing::Test {
 protected:
  QPushButton* Button(int id) { return GetDlgItemAs<QPushButton>(&dlg, id); }

  AnnounceDirGuard announceDir;
  CVornelDlg dlg;
};

TEST_F(MainDialog, StartsClosedWithTheDetailViewAndTheDefaultChoices) {
  EXPECT_TRUE(dlg.m_tabDraw.isVisibleTo(&dlg));
  EXPECT_FALSE(dlg.m_tabCode.isVisibleTo(&dlg));
  EXPECT_EQ(dlg.m_pwndShow, &dlg.m_tabDraw);
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_EQ(dlg.m_comboBaud->currentText(), "19200");
  EXPECT_EQ(dlg.m_comboId->currentText(), "60");
  EXPECT_EQ(dlg.m_comboPort->count(), 0);
  EXPECT_EQ(dlg.m_comboPort->currentIndex(), -1);
  EXPECT_EQ(dlg.m_strBaudRate, "19200");
  EXPECT_EQ(dlg.m_strBatteryId, "60");
  EXPECT_TRUE(dlg.m_strComPort.isEmpty());
  EXPECT_EQ(dlg.m_bOpened, 0);
  EXPECT_FALSE(dlg.m_bConnected);
  EXPECT_FALSE(dlg.Core().IsOpen());
  EXPECT_EQ(dlg.windowTitle(), "Vornel");
  for (int id : res::kValueLabelIds) EXPECT_EQ(LabelText(&dlg.m_tabDraw, id), " ") << id;
  for (QCheckBox* box : dlg.m_tabDraw.m_chkFlag) {
    EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_FALSE(box->isEnabled()) << box->text().toStdString();
  }
}

TEST_F(MainDialog, OffersBaudRatesAndBatteryIdsInTextOrder) {
  EXPECT_EQ(Entries(dlg.m_comboBaud), QStringList({"115200", "19200", "9600"}));
  QStringList ids;
  for (int id = 0x60; id <= 0x7F; ++id) ids << QString::asprintf("%02X", id);
  EXPECT_EQ(Entries(dlg.m_comboId), ids);
}

TEST_F(MainDialog, IsAFixedSizeWindowWithoutMinimiseOrMaximise) {
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
  EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
  for (auto* button : dlg.findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
  }
}

TEST_F(MainDialog, GrowsByOneStatusLineBelowEveryControlOfTheTemplate) {
  const QLabel* status = dlg.StatusLine();
  ASSERT_NE(status, nullptr);
  const DialogUnits units(dlg.font());
  const int templateHeight = units.Y(res::kMainDialog.cy);
  EXPECT_GT(dlg.height(), templateHeight);
  EXPECT_LE(dlg.height() - templateHeight, 2 * units.baseY()) << "one line, not more";
  for (const QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == status || child->isWindow() || !child->isVisibleTo(&dlg)) continue;
    EXPECT_LE(child->geometry().bottom(), templateHeight) << child->objectName().toStdString();
    EXPECT_LT(child->geometry().bottom(), status->geometry().top())
        << child->objectName().toStdString();
  }
  EXPECT_EQ(status->geometry().left(), dlg.m_tab->geometry().left());
  EXPECT_EQ(status->geometry().width(), dlg.m_tab->geometry().width());
  EXPECT_LE(status->geometry().bottom(), dlg.height());
}

// Each window's controls where its template puts them, in the dialog units of the window's
// own font, whatever the system's fonts and style; each inside its window, every caption in
// full.
TEST_F(MainDialog, PlacesEveryControlOfItsTemplatesWhereTheTemplateSaysWithItsTextInFull) {
  dlg.show();
  struct Window {
    QWidget* widget;
    const res::DialogTemplate& layout;
  };
  for (const Window& window : {Window{&dlg, res::kMainDialog}, Window{&dlg.m_tabDraw, res::kTabDraw},
                               Window{&dlg.m_tabCode, res::kTabCode}}) {
    const DialogUnits units(window.widget->font());
    // Where the faces are wider than the template was drawn for, the columns move closer
    // by one factor so that the last still shows; rows stay where they are.
    int extent = 0;
    for (const res::ControlTemplate& ctl : window.layout.controls) {
      extent = std::max(extent, ctl.x + ctl.cx);
    }
    const double squeeze =
        std::min(1.0, static_cast<double>(window.widget->width()) / units.X(extent));
    QList<QWidget*> made;
    for (QWidget* child : window.widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->property(kControlIdProperty).isValid()) made << child;
    }
    ASSERT_EQ(made.size(), std::ssize(window.layout.controls)) << window.layout.id;
    for (qsizetype i = 0; i < made.size(); ++i) {
      const res::ControlTemplate& ctl = window.layout.controls[i];
      const QWidget* control = made[i];
      const QRect place = units.Rect(ctl.x, ctl.y, ctl.cx, ctl.cy);
      const std::string what = std::to_string(window.layout.id) + ": " + ctl.text;
      EXPECT_EQ(control->property(kControlIdProperty).toInt(), ctl.id) << what;
      EXPECT_EQ(control->y(), place.y()) << what;
      EXPECT_NEAR(control->x(), place.x() * squeeze, 1) << what;
      EXPECT_NEAR(control->width(), place.width() * squeeze, 2) << what;
      // A closed drop-down keeps its own height; the template's is its list's.
      if (ctl.kind != res::ControlKind::kCombo) {
        EXPECT_EQ(control->height(), place.height()) << what;
      }
      EXPECT_TRUE(window.widget->rect().contains(control->geometry())) << what;
      int room = control->width();
      if (ctl.kind == res::ControlKind::kCheckBox) {
        room -= control->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                control->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
      }
      const bool hasCaption = ctl.kind == res::ControlKind::kStatic ||
                              ctl.kind == res::ControlKind::kButton ||
                              ctl.kind == res::ControlKind::kCheckBox;
      if (hasCaption) {
        EXPECT_LE(control->fontMetrics().horizontalAdvance(QString::fromUtf8(ctl.text)), room)
            << what;
      }
    }
  }
}

TEST_F(MainDialog, TheStatusLineTellsAScreenReaderWhatItIsAndTheLinkState) {
  const QLabel* status = dlg.StatusLine();
  EXPECT_TRUE(status->isVisibleTo(&dlg));
  // The whole line, as a screen reader reads it; the state alone as its description.
  EXPECT_EQ(status->accessibleName(), "Link status: no port 19200 baud, ID 60 | closed");
  EXPECT_EQ(status->accessibleDescription(), "closed");
  EXPECT_EQ(status->text(), "no port 19200 baud, ID 60 | closed");
  // Nothing accepted yet: the zeros on show are not live values.
  EXPECT_FALSE(dlg.m_tabDraw.ValuesLive());
}

// On Linux a combo box's accessible name is its value; a screen reader names it by the
// label it is related to.
TEST_F(MainDialog, EachChoiceIsLabelledForAScreenReaderByTheTextBesideIt) {
  const struct {
    QWidget* combo;
    const char* label;
  } rows[] = {{dlg.m_comboPort, "COM Port"},
              {dlg.m_comboBaud, "Baud Rate"},
              {dlg.m_comboId, "BATTERY ID"}};
  for (const auto& row : rows) {
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(row.combo);
    ASSERT_NE(combo, nullptr);
    QStringList labels;
    for (const auto& [other, relation] : combo->relations(QAccessible::Label)) {
      labels << other->text(QAccessible::Name);
    }
    EXPECT_EQ(labels, QStringList{row.label});
  }
}

TEST_F(MainDialog, KeepsTheTemplateOrderAsTheKeyboardOrder) {
  QStringList order;
  for (QWidget* w = dlg.m_comboPort; order.size() < 6; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus && w->parentWidget() == &dlg) order << w->objectName();
  }
  EXPECT_EQ(order, QStringList({"IDC_COMBO_PORT", "IDC_COMBO_BAUD", "IDC_BTN_OPEN", "IDC_BTN_START",
                                "IDC_BTN_STOP", "IDC_COMBO_ID"}));
}

struct NoPortCase {
  const char* name;
  int button;
};

class ButtonWithoutPort : public MainDialog, public ::testing::WithParamInterface<NoPortCase> {};

TEST_P(ButtonWithoutPort, AsksToConnectFirstAndStartsNothing) {
  ModalCatcher box;
  Button(GetParam().button)->click();
  ASSERT_TRUE(box.caught());
  EXPECT_EQ(box.text(), "통신 연결을 먼저하세요");
  EXPECT_EQ(box.title(), QCoreApplication::applicationName());
  EXPECT_FALSE(dlg.IsPolling());
  EXPECT_FALSE(dlg.Core().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonWithoutPort,
                         ::testing::Values(NoPortCase{"Start", res::IDC_BTN_START},
                                           NoPortCase{"Stop", res::IDC_BTN_STOP}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainDialog, OpenWithoutAChosenPortSaysErrorAndStaysClosed) {
  ModalCatcher box;
  Button(res::IDC_BTN_OPEN)->click();
  ASSERT_TRUE(box.caught());
  EXPECT_EQ(box.text(), "ERROR!");
  EXPECT_EQ(box.informativeText(), "no port chosen\nchoose a port from the list");
  EXPECT_EQ(box.title(), QCoreApplication::applicationName());
  EXPECT_EQ(Button(res::IDC_BTN_OPEN)->text(), "OPEN");
  EXPECT_EQ(dlg.m_bOpened, 0);
  EXPECT_FALSE(dlg.m_bConnected);
  EXPECT_FALSE(dlg.Core().IsOpen());
  EXPECT_EQ(dlg.PendingReleases(), 0U);
}

TEST_F(MainDialog, ShowsExactlyOnePageForEachTab) {
  dlg.show();
  QTabBar* tabs = dlg.m_tab->tabBar();
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "상세보기");
  EXPECT_EQ(tabs->tabText(1), "코드보기");
  EXPECT_EQ(tabs->tabText(2), "그래프");
  struct Step {
    int tab;
    QWidget* shown;
    QWidget* hidden;
  };
  const Step steps[] = {{1, &dlg.m_tabCode, &dlg.m_tabDraw},
                        {0, &dlg.m_tabDraw, &dlg.m_tabCode},
                        {1, &dlg.m_tabCode, &dlg.m_tabDraw}};
  for (const Step& step : steps) {
    tabs->setCurrentIndex(step.tab);
    EXPECT_TRUE(step.shown->isVisible()) << "tab " << step.tab;
    EXPECT_FALSE(step.hidden->isVisible()) << "tab " << step.tab;
    EXPECT_EQ(dlg.m_pwndShow, step.shown);
  }
}

TEST_F(MainDialog, ClearLeavesExactlyOneBlankWhateverTheBoxHeld) {
  for (const QString& before :
       {QString(), QStringLiteral("AF FA 60\nnotes"), QStringLiteral(" ")}) {
    dlg.m_tabCode.m_editCode->setPlainText(before);
    GetDlgItemAs<QPushButton>(&dlg.m_tabCode, res::IDC_BTN_CLEAR)->click();
    EXPECT_EQ(dlg.m_tabCode.m_editCode->toPlainText(), " ") << before.toStdString();
  }
}

TEST_F(MainDialog, CodeBoxIsEditableAndNamedForAScreenReader) {
  EXPECT_FALSE(dlg.m_tabCode.m_editCode->isReadOnly());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg.m_tabCode.m_editCode)
                ->text(QAccessible::Name),
            "코드");
  dlg.m_tabCode.m_editCode->setPlainText("x");
  dlg.m_tabCode.m_editCode->moveCursor(QTextCursor::End);
  QTest::keyClicks(dlg.m_tabCode.m_editCode, "yz");
  EXPECT_EQ(dlg.m_tabCode.m_editCode->toPlainText(), "xyz");
}

struct KeyCase {
  const char* name;
  const char* focus;  // objectName of the control that has the focus
  Qt::Key key;
  QDialog::DialogCode result;
};

class KeyEndsDialog : public MainDialog, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEndsDialog, EndsTheDialog) {
  dlg.show();
  auto* focus = dlg.findChild<QWidget*>(QString::fromLatin1(GetParam().focus));
  ASSERT_NE(focus, nullptr);
  if (focus == dlg.m_tabCode.m_editCode) dlg.m_tab->tabBar()->setCurrentIndex(1);
  focus->setFocus();
  dlg.setResult(-1);
  QTest::keyClick(focus, GetParam().key);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEndsDialog,
    ::testing::Values(
        KeyCase{"EnterInThePortList", "IDC_COMBO_PORT", Qt::Key_Return, QDialog::Accepted},
        KeyCase{"KeypadEnterInTheIdList", "IDC_COMBO_ID", Qt::Key_Enter, QDialog::Accepted},
        KeyCase{"EnterInTheCodeBox", "IDC_EDIT_CODE", Qt::Key_Return, QDialog::Accepted},
        KeyCase{"EscInTheBaudList", "IDC_COMBO_BAUD", Qt::Key_Escape, QDialog::Rejected},
        KeyCase{"EscInTheCodeBox", "IDC_EDIT_CODE", Qt::Key_Escape, QDialog::Rejected}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MainDialog, EnterOnAPushButtonPressesItInsteadOfEndingTheDialog) {
  dlg.show();
  Button(res::IDC_BTN_START)->setFocus();
  ModalCatcher box;
  QTest::keyClick(Button(res::IDC_BTN_START), Qt::Key_Return);
  EXPECT_TRUE(box.caught());
  EXPECT_EQ(box.text(), "통신 연결을 먼저하세요");
  EXPECT_TRUE(dlg.isVisible());
}

}  // namespace
}  // namespace vornel::test
