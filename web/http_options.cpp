#include "web/http_options.h"

#include <charconv>

#include "web/net_address.h"

namespace vornel::web {

namespace {

bool ParsePort(std::string_view text, int& port) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  if (value < 0 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

std::string ParseHttpAddress(std::string_view text, HttpOptions& into) {
  std::string address = "127.0.0.1";
  std::string_view portText = text;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return "'" + std::string(text) + "' is not [ADDR]:PORT";
    const std::string inner(text.substr(1, close - 1));
    if (!IsIpv6(inner)) return "'" + inner + "' is not an IPv6 address";
    address = "[" + inner + "]";
    portText = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string host(text.substr(0, colon));
    if (host == "localhost") host = "127.0.0.1";
    if (!ParseIpv4(host)) {
      return "'" + host + "' is not an IPv4 address (write an IPv6 one as [ADDR]:PORT)";
    }
    address = host;
    portText = text.substr(colon + 1);
  }
  int port = -1;
  if (!ParsePort(portText, port)) {
    return "'" + std::string(portText) + "' is not a port from 0 to 65535";
  }
  into.address = std::move(address);
  into.port = port;
  return {};
}

std::vector<cmdline::Option> HttpOptionRows(HttpOptions& into) {
  HttpOptions* o = &into;
  return {
      cmdline::HelpLine(""),
      cmdline::HelpLine("A live page and Prometheus metrics (read-only):"),
      {"http", 0, cmdline::Arg::kRequired, "[ADDR:]PORT",
       "serve the page at /, /metrics and /api/packs;\n"
       "only this machine can connect unless ADDR is given\n"
       "(0.0.0.0 for every IPv4 interface, [::] for IPv6)",
       [o](std::optional<std::string_view> value) -> std::string {
         if (std::string why = ParseHttpAddress(*value, *o); !why.empty()) {
           return "--http: " + why;
         }
         return {};
       }},
  };
}

std::string HttpUrl(const HttpOptions& options, int port) {
  return "http://" + options.address + ":" + std::to_string(port) + "/";
}

}  // namespace vornel::web
