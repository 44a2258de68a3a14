#include "views/frame_state.h"

namespace vornel {

CTABCODE* g_hTabCode = nullptr;
CTABDRAW* g_hTabDraw = nullptr;
BatteryStatus g_batteryStatus;

ReceivePath& ProgramReceivePath() {
  static ReceivePath path(g_batteryStatus);
  return path;
}

}  // namespace vornel
