#include "app/vornel_app.h"

#include <cstdio>

#include "app/vorneldlg.h"

namespace vornel {

CVornelApp::CVornelApp(int& argc, char** argv) : QApplication(argc, argv) {}

int CVornelApp::InitInstance() {
  CVornelDlg dlg;
  dlg.DoModal();
  return 0;
}

}  // namespace vornel
