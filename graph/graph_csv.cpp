/*
 * Converts each reading's millisecond time to a system_clock point and lets the shared record
 * formatter write it, with the stale flag fixed at false.
 */
#include "graph/graph_csv.h"

#include <chrono>

#include "protocol/record_format.h"

namespace vornel {

std::string GraphCsvHeader() {
  return FormatHeader(OutputFormat::kCsv);
}

std::string GraphCsvLine(const GraphSample& sample) {
  const std::chrono::system_clock::time_point time{std::chrono::milliseconds(sample.timeMs)};
  return FormatRecord(OutputFormat::kCsv, {time, sample.status, false, sample.batteryId});
}

}  // namespace vornel
