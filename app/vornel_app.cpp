#include "app/vornel_app.h"

#include <QTimer>
#include <cstdio>

#include "app/quit_signals.h"
#include "app/vorneldlg.h"
#include "history/history_file.h"

namespace vornel {

CVornelApp::CVornelApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CVornelApp::InitInstance(const StartOptions& options) {
  CVornelDlg dlg;
  if (!options.noHistory) {
    dlg.SetHistoryPath(options.history.empty() ? history::DefaultHistoryPath() : options.history);
  }
  if (const std::string error = dlg.SetMqtt(options.mqtt); !error.empty()) {
    std::fprintf(stderr, "vornel: MQTT: %s\n", error.c_str());
    return 1;
  }
  if (const std::string error = dlg.SetHttp(options.http, options.mqtt.node); !error.empty()) {
    std::fprintf(stderr, "vornel: %s\n", error.c_str());
    return 1;
  }
  if (options.http.enabled()) {
    std::fprintf(stderr, "vornel: serving %s\n",
                 web::HttpUrl(options.http, dlg.HttpPort()).c_str());
  }
  // An interrupt or a stop from the service manager closes the window as its close box does.
  const QuitSignals quit([&dlg] { dlg.reject(); });
  // From the event loop, so that a message box of a failed opening has the window behind it.
  QTimer::singleShot(0, &dlg, [&dlg, &options] { dlg.ApplyStartOptions(options); });
  dlg.DoModal();
  return 0;
}

}  // namespace vornel
