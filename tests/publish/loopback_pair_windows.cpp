#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "tests/publish/loopback_pair.h"

namespace vornel::publish {

namespace {

[[noreturn]] void Fail(const char* call) {
  throw std::runtime_error(std::string(call) + ": Winsock error " +
                           std::to_string(WSAGetLastError()));
}

SOCKET AsSocket(int s) {
  return static_cast<SOCKET>(static_cast<unsigned>(s));
}

}  // namespace

LoopbackPair::LoopbackPair() {
  // Winsock counts its users: one more start is harmless.
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) Fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(listener);
    Fail("listen");
  }
  const SOCKET farEnd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (farEnd == INVALID_SOCKET ||
      connect(farEnd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    const int error = WSAGetLastError();
    closesocket(listener);
    if (farEnd != INVALID_SOCKET) closesocket(farEnd);
    WSASetLastError(error);
    Fail("connect");
  }
  far_ = static_cast<int>(farEnd);
  const SOCKET nearEnd = accept(listener, nullptr, nullptr);
  closesocket(listener);
  if (nearEnd == INVALID_SOCKET) {
    CloseFar();
    Fail("accept");
  }
  near_ = static_cast<int>(nearEnd);
}

LoopbackPair::~LoopbackPair() {
  if (near_ >= 0) closesocket(AsSocket(near_));
  CloseFar();
  WSACleanup();
}

void LoopbackPair::SendFromFar(const std::string& bytes) {
  if (send(AsSocket(far_), bytes.data(), static_cast<int>(bytes.size()), 0) !=
      static_cast<int>(bytes.size())) {
    Fail("send");
  }
}

void LoopbackPair::CloseFar() {
  if (far_ >= 0) closesocket(AsSocket(far_));
  far_ = -1;
}

RefusedAttempt::RefusedAttempt() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  // A port that was free a moment ago: nobody listens there now.
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (probe == INVALID_SOCKET || bind(probe, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (probe != INVALID_SOCKET) closesocket(probe);
    Fail("bind");
  }
  closesocket(probe);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) Fail("socket");
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(s);
    Fail("connect");
  }
  socket_ = static_cast<int>(s);
}

RefusedAttempt::~RefusedAttempt() {
  if (socket_ >= 0) closesocket(AsSocket(socket_));
  WSACleanup();
}

int RefusedAttempt::ExpectedConnectError() {
  return WSAECONNREFUSED;
}

}  // namespace vornel::publish
