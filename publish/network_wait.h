// What the publisher's network thread needs of the system, one file per system:
// a wait on the broker's socket that another thread can end, and a few socket settings.
//
// Thread contract: Wake() from any thread; Open(), Wait() and the destructor on one
// thread (the network thread, or its owner before it starts and after it ends).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vornel::publish {

class NetworkWait {
 public:
  enum class Woken { kTimeout, kWake, kSocket };

  NetworkWait();
  ~NetworkWait();
  NetworkWait(const NetworkWait&) = delete;
  NetworkWait& operator=(const NetworkWait&) = delete;

  // "" once the wake is made; else why it cannot be (the call that failed and its cause).
  std::string Open();

  // Ends the current or the next Wait(): a wake given while nobody waits is kept. Does
  // nothing before Open().
  void Wake();

  // After Open(): waits up to timeoutMs for a wake or, when socket >= 0, for the socket to
  // be readable (or writable, with wantWrite), and takes the wake. Says what ended the
  // wait; a wake and a ready socket together count as the wake. A socket that stays ready
  // ends every wait, as poll() does.
  Woken Wait(int socket, bool wantWrite, int timeoutMs);

  // After a wait on a socket: why its connection attempt failed, where the system tells
  // that apart from reading and writing (Windows: select() shows it to nobody who asks
  // only for those, as libmosquitto does). 0 otherwise, and always elsewhere.
  int connectError() const;

 private:
  struct Handles;  // the system's objects
  std::unique_ptr<Handles> handles_;
};

// Data the peer does not acknowledge within `limit` ends the connection, instead of the
// system's retries of many minutes. Best effort: false when the system refuses it.
bool LimitUnacknowledged(int socket, std::chrono::milliseconds limit);

// Ends the connection both ways; whoever reads it next sees it closed.
void ShutDownSocket(int socket);

// The text of errno as libmosquitto leaves it: on Windows it holds a Winsock code after a
// failed socket call, and the C library's errno otherwise.
std::string ErrnoText(int code);

// Lets the poll cycle run before the calling thread when both are ready.
void YieldToPollCycle();

}  // namespace vornel::publish
