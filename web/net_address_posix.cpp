#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "web/net_address.h"

namespace vornel::web {

bool ParseIpv4(const std::string& text, uint32_t* hostOrder) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  if (hostOrder) *hostOrder = ntohl(v4.s_addr);
  return true;
}

bool IsIpv6(const std::string& text) {
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

void KnockOn(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.starts_with('[')) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    const std::string inner = address.substr(1, address.size() - 2);
    if (inner == "::" || inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) != 1) {
      v6->sin6_addr = in6addr_loopback;
    }
    size = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (address == "0.0.0.0" || inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) {
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    size = sizeof *v4;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  connect(fd, reinterpret_cast<sockaddr*>(&storage), size);
  close(fd);
}

}  // namespace vornel::web
