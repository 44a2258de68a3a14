// The report of the session the graph page shows: its charge and energy, value ranges,
// alarm times and capacity check, read from a GraphSource on the page's reading thread.
#pragma once

#include <cstdint>
#include <string>

#include "energy/session_report.h"
#include "graph/graph_source.h"

namespace vornel {

// Every sample of the session, so: asked for when the session changes, and now and then
// while it is recorded, not on every redraw. Throws as the source does.
energy::SessionReport GraphSessionReport(GraphSource& source, int64_t session);

// One line for the page, UTF-8: what was charged and discharged, the time not measured and
// the capacity check's difference.
std::string GraphReportLine(const energy::SessionReport& report);

}  // namespace vornel
