#include "views/frame_state.h"

namespace vornel {

CTABCODE* g_hTabCode = nullptr;
CTABDRAW* g_hTabDraw = nullptr;
BatteryStatus g_batteryStatus;

ReceiveRing& ProgramReceiveRing() {
  static ReceiveRing ring;
  return ring;
}

}  // namespace vornel
