// --http [ADDR:]PORT: where the live page and /metrics are served, the same row and
// checks in every program that serves them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdline/option_table.h"

namespace vornel::web {

struct HttpOptions {
  std::string address = "127.0.0.1";  // an IPv4 address, or an IPv6 one in brackets
  int port = -1;                      // -1: not serving; 0: any free port
  bool enabled() const { return port >= 0; }
};

// Reads "PORT", "ADDR:PORT" or "[V6ADDR]:PORT" into `into`: "" when good, else why not.
// Without an address only this machine can connect.
std::string ParseHttpAddress(std::string_view text, HttpOptions& into);

// The row of --http with its heading for --help; it fills `into`, which must outlive the
// parse.
std::vector<cmdline::Option> HttpOptionRows(HttpOptions& into);

// "http://127.0.0.1:8080/", "http://[::1]:8080/".
std::string HttpUrl(const HttpOptions& options, int port);

}  // namespace vornel::web
