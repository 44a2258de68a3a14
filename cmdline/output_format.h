// The output formats that vornel-cli prints and vornel-history exports, by name.
#pragma once

#include <string>
#include <string_view>

#include "protocol/record_format.h"

namespace vornel::cmdline {

// "text", "csv" or "jsonl" into format; "" when known, else the usage error's message.
std::string ParseOutputFormat(std::string_view text, OutputFormat& format);

}  // namespace vornel::cmdline
