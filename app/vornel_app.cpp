#include "app/vornel_app.h"

#include <QTimer>
#include <cstdio>

#include "app/vorneldlg.h"
#include "history/history_file.h"

namespace vornel {

CVornelApp::CVornelApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CVornelApp::InitInstance(const StartOptions& options) {
  CVornelDlg dlg;
  if (!options.noHistory) {
    dlg.SetHistoryPath(options.history.empty() ? history::DefaultHistoryPath() : options.history);
  }
  // From the event loop, so that a message box of a failed opening has the window behind it.
  QTimer::singleShot(0, &dlg, [&dlg, &options] { dlg.ApplyStartOptions(options); });
  dlg.DoModal();
  return 0;
}

}  // namespace vornel
