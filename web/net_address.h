// IP addresses in text, and a knock on a listening socket; one file per system.
#pragma once

#include <cstdint>
#include <string>

namespace vornel::web {

// True when `text` is a dotted IPv4 address; `hostOrder` then gets it, in host order.
bool ParseIpv4(const std::string& text, uint32_t* hostOrder = nullptr);

// True when `text` (without brackets) is an IPv6 address.
bool IsIpv6(const std::string& text);

// Connects to the socket listening at `address` ("[v6]" or v4) and `port`, and lets go at
// once. A wildcard address is reached through the loopback of its family. Failures are
// ignored: the knock only hurries a listener that looks at its stop flag between
// connections.
void KnockOn(const std::string& address, int port);

}  // namespace vornel::web
