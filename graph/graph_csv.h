// The csv of an export: the header and lines of vornel-cli's csv records, so that a file
// exported from the graph reads like vornel-cli's output. The graph's one caller of the
// record formatter (protocol/record_format.h), which vornel-cli's records and
// vornel-history's export call too: all three write the same lines.
#pragma once

#include <string>

#include "graph/graph_source.h"

namespace vornel {

std::string GraphCsvHeader();
// One reading as a csv line with its newline; never stale (silences hold no readings).
std::string GraphCsvLine(const GraphSample& sample);

}  // namespace vornel
