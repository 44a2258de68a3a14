// Two ends of a real TCP connection on the loopback, for the tests of the network
// thread's wait; one file per system.
#pragma once

#include <string>

namespace vornel::publish {

class LoopbackPair {
 public:
  // Throws std::runtime_error when the system refuses.
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  int waited() const { return near_; }  // the end that is waited on
  void SendFromFar(const std::string& bytes);
  void CloseFar();

 private:
  int near_ = -1;
  int far_ = -1;
};

// A connection attempt, not waited for, to a loopback port where nobody listens.
class RefusedAttempt {
 public:
  RefusedAttempt();  // throws std::runtime_error when the system refuses to try
  ~RefusedAttempt();
  RefusedAttempt(const RefusedAttempt&) = delete;
  RefusedAttempt& operator=(const RefusedAttempt&) = delete;

  int socket() const { return socket_; }
  // What NetworkWait::connectError() says of it: the refusal where the system reports it
  // apart from reading and writing (Windows), else 0.
  static int ExpectedConnectError();

 private:
  int socket_ = -1;
};

}  // namespace vornel::publish
