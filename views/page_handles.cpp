#include "views/page_handles.h"

namespace vornel {

CTABCODE* g_hTabCode = nullptr;
CTABDRAW* g_hTabDraw = nullptr;

}  // namespace vornel
