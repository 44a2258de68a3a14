// The csv of an export: the header and lines of vornel-cli's csv records, so that a file
// exported from the graph reads like vornel-cli's output. The one place that calls the
// record formatter.
#pragma once

#include <string>

#include "views/graph_source.h"

namespace vornel {

std::string GraphCsvHeader();
// One reading as a csv line with its newline; never stale (silences hold no readings).
std::string GraphCsvLine(const GraphSample& sample);

}  // namespace vornel
