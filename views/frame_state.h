// State of the receive path that lives for the whole program and is touched only on the
// user-interface thread: the ring of received bytes, the last accepted status and the
// two pages that hear of every frame end.
#pragma once

#include "link/receive_path.h"
#include "protocol/battery_status.h"

namespace vornel {

class CTABCODE;
class CTABDRAW;

// Set by each page when it initialises; null before and after the page's life.
extern CTABCODE* g_hTabCode;
extern CTABDRAW* g_hTabDraw;

extern BatteryStatus g_batteryStatus;

// The ring, the staleness count and the checks of frame ends, over g_batteryStatus. Fed
// only by the main dialog's frame assembler; never reset.
ReceivePath& ProgramReceivePath();

}  // namespace vornel
