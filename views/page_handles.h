// The two pages that hear of every frame end, set by each page when it initialises and
// null before and after its life. The frame assembler tells a page only while its handle
// is set. UI thread only.
#pragma once

namespace vornel {

class CTABCODE;
class CTABDRAW;

extern CTABCODE* g_hTabCode;
extern CTABDRAW* g_hTabDraw;

}  // namespace vornel
