#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/publish/loopback_pair.h"

namespace vornel::publish {

namespace {

[[noreturn]] void Fail(const char* call) {
  throw std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

}  // namespace

LoopbackPair::LoopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(listener);
    Fail("listen");
  }
  far_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (far_ < 0 || connect(far_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    const int error = errno;
    close(listener);
    CloseFar();
    errno = error;
    Fail("connect");
  }
  near_ = accept(listener, nullptr, nullptr);
  close(listener);
  if (near_ < 0) {
    CloseFar();
    Fail("accept");
  }
}

LoopbackPair::~LoopbackPair() {
  if (near_ >= 0) close(near_);
  CloseFar();
}

void LoopbackPair::SendFromFar(const std::string& bytes) {
  if (send(far_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("send");
}

void LoopbackPair::CloseFar() {
  if (far_ >= 0) close(far_);
  far_ = -1;
}

RefusedAttempt::RefusedAttempt() {
  // A port that was free a moment ago: nobody listens there now.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (probe >= 0) close(probe);
    Fail("bind");
  }
  close(probe);
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) Fail("socket");
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS &&
      errno != ECONNREFUSED) {
    close(socket_);
    Fail("connect");
  }
}

RefusedAttempt::~RefusedAttempt() {
  if (socket_ >= 0) close(socket_);
}

int RefusedAttempt::ExpectedConnectError() {
  return 0;
}

}  // namespace vornel::publish
