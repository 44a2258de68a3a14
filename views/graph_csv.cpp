#include "views/graph_csv.h"

#include <chrono>

#include "tools/vornel-cli/record_format.h"

namespace vornel {

std::string GraphCsvHeader() {
  return cli::FormatHeader(cli::OutputFormat::kCsv);
}

std::string GraphCsvLine(const GraphSample& sample) {
  const std::chrono::system_clock::time_point time{std::chrono::milliseconds(sample.timeMs)};
  return cli::FormatRecord(cli::OutputFormat::kCsv, {time, sample.status, false});
}

}  // namespace vornel
