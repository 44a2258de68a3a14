// The window serves what it polls over HTTP, as vornel-cli does.
#include <gtest/gtest.h>

#include <QPushButton>
#include <memory>
#include <string>

#include "app/start_options.h"
#include "app/vorneldlg.h"
#include "res/dialog_templates.h"
#include "tests/gui/gui_support.h"
#include "views/dialog_builder.h"
#include "tests/web/http_client.h"

namespace vornel::test {
namespace {

constexpr char kPackName[] = "WEB1";

TEST(WindowWeb, ServesTheValuesOfThePackItPolls) {
  AnnounceDirGuard announceDir;
  PtyPack pack;
  announceDir.Announce(pack.path(), kPackName);
  pack.status.voltage = 5120;
  auto dlg = std::make_unique<CVornelDlg>();
  dlg->show();
  const ParsedStartOptions options = ParseStartOptions({"--http", "0", "--node", "bench7"});
  ASSERT_EQ(options.action, StartAction::kRun) << options.error;
  ASSERT_EQ(dlg->SetHttp(options.options.http, options.options.mqtt.node), "");
  ASSERT_GT(dlg->HttpPort(), 0);
  ASSERT_TRUE(ChooseEntry(dlg->m_comboId, "61"));
  ASSERT_TRUE(ChooseEntry(dlg->m_comboPort, kPackName));
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_OPEN)->click();
  GetDlgItemAs<QPushButton>(dlg.get(), res::IDC_BTN_START)->click();

  std::string metrics;
  EXPECT_TRUE(WaitUntil([&] {
    pack.Service();
    metrics = BodyOf(Get(dlg->HttpPort(), "/metrics"));
    return metrics.find("vornel_pack_voltage_volts{node=\"bench7\",id=\"61\"} 51.2\n") !=
           std::string::npos;
  })) << metrics;
  EXPECT_NE(BodyOf(Get(dlg->HttpPort(), "/api/packs")).find("\"port\":\"WEB1\""),
            std::string::npos);
}

}  // namespace
}  // namespace vornel::test
