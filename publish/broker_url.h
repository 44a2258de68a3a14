// Where the broker is: "mqtt://host[:port]" or "mqtts://host[:port]".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vornel::publish {

struct BrokerAddress {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
};

struct ParsedBrokerUrl {
  BrokerAddress address;
  std::string error;  // "" when the URL is good; else what is wrong, for the user
};

inline constexpr uint16_t kMqttPort = 1883;
inline constexpr uint16_t kMqttsPort = 8883;

// The port defaults to 1883 (mqtt) or 8883 (mqtts). A host may be a name, an IPv4
// address or an IPv6 address in brackets ("mqtt://[::1]:1883"). Nothing may follow the
// port: no path, no user in the URL (credentials come from their own options).
ParsedBrokerUrl ParseBrokerUrl(std::string_view url);

// "host:port" for messages ("[::1]:1883" for IPv6).
std::string DescribeBroker(const BrokerAddress& address);

}  // namespace vornel::publish
