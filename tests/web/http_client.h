// A plain HTTP/1.1 client on a socket, for tests that need to control every byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace vornel::test {

// A connection to 127.0.0.1:port; -1 when refused.
UniqueFd Connect(int port);
// A connection to [::1]:port; -1 when refused.
UniqueFd ConnectV6(int port);
bool SendAll(int fd, std::string_view text);
// Reads until the peer closes, the text holds `until`, or the limit passes.
std::string Receive(int fd, std::chrono::milliseconds limit, std::string_view until = {});
// True once the peer closed the connection within the limit.
bool PeerClosed(int fd, std::chrono::milliseconds limit);
// One request with Connection: close; the whole response, or "" when none came.
std::string Get(int port, std::string_view target, std::string_view method = "GET",
                std::string_view extraHeaders = {});
int StatusOf(const std::string& response);
std::string BodyOf(const std::string& response);
// A port that was free a moment ago, for a server that cannot be told to take any.
int FreePort();

}  // namespace vornel::test
