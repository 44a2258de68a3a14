/*
 * Maps an exact, lowercase format name to its enum value; any other text leaves format unchanged
 * and is quoted in the error.
 */
#include "cmdline/output_format.h"

namespace vornel::cmdline {

std::string ParseOutputFormat(std::string_view text, OutputFormat& format) {
  if (text == "text") {
    format = OutputFormat::kText;
  } else if (text == "csv") {
    format = OutputFormat::kCsv;
  } else if (text == "jsonl") {
    format = OutputFormat::kJsonl;
  } else {
    return "unknown format '" + std::string(text) + "' (text, csv or jsonl)";
  }
  return {};
}

}  // namespace vornel::cmdline
