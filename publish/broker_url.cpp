#include "publish/broker_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vornel::publish {

namespace {

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// The URL with the password of a user part, if any, masked: it must not reach a terminal
// or the journal.
std::string Masked(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme + 3;
  const std::size_t at = url.substr(0, url.find('/', start)).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const std::size_t colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "****" + std::string(url.substr(at));
}

// The user part's name, without any password.
std::string_view UserOf(std::string_view userInfo) {
  return userInfo.substr(0, userInfo.find(':'));
}

}  // namespace

ParsedBrokerUrl ParseBrokerUrl(std::string_view url) {
  ParsedBrokerUrl parsed;
  const std::string quoted = "'" + Masked(url) + "'";
  const auto bad = [&](const std::string& why) {
    return ParsedBrokerUrl{{}, quoted + " is not a broker URL: " + why};
  };
  std::string_view rest;
  if (url.starts_with("mqtt://")) {
    rest = url.substr(7);
    parsed.address.port = kMqttPort;
  } else if (url.starts_with("mqtts://")) {
    rest = url.substr(8);
    parsed.address.port = kMqttsPort;
    parsed.address.tls = true;
  } else {
    return bad("it must start with mqtt:// or mqtts://");
  }
  if (const std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
      at != std::string_view::npos) {
    const std::string user(UserOf(rest.substr(0, at)));
    return bad(
        "no user or password in the URL, where 'ps' and logs would show them; use "
        "--mqtt-user " +
        (user.empty() ? std::string("NAME") : user) + " and --mqtt-password-file FILE");
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos) return bad("nothing may follow host[:port]");

  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad("an IPv6 address lacks its ']'");
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return bad("expected ':' after ']'");
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
    const bool ok = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
    if (!ok) return bad("'" + std::string(host) + "' is not an IPv6 address");
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    hasPort = colon != std::string_view::npos;
    if (hasPort) port = rest.substr(colon + 1);
    if (host.empty()) return bad("the host is missing");
    if (!std::all_of(host.begin(), host.end(), IsHostChar)) {
      return bad("'" + std::string(host) + "' is not a host name or address");
    }
  }
  if (hasPort) {
    unsigned value = 0;
    const char* end = port.data() + port.size();
    const auto [ptr, ec] = std::from_chars(port.data(), end, value);
    if (port.empty() || ec != std::errc{} || ptr != end || value < 1 || value > 65535) {
      return bad("the port must be a number from 1 to 65535");
    }
    parsed.address.port = static_cast<uint16_t>(value);
  }
  parsed.address.host = host;
  return parsed;
}

std::string DescribeBroker(const BrokerAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace vornel::publish
