// An MQTT client that publishes for a bench, on a network thread of its own.
//
// Who calls what: the owner (the poll cycle's thread) constructs it, calls Start(), then
// Publish()/SetRetained() as often as it likes, TakeEvents()/stats() to learn how it
// goes, and finally destroys it. None of these waits for the network: messages go into
// a bounded queue that the network thread empties. Publish(), SetRetained() and stats()
// may be called from any thread; TakeEvents() and eventFd() belong to the thread that
// called Start(), to which the network thread posts its events through a mailbox. The
// callbacks of libmosquitto run on the network thread only.
//
// While the broker is away, state messages wait in the queue; when it is full the oldest
// is dropped and counted. Retained messages are not queued: the last payload of each
// retained topic is kept and sent again on every (re)connection, so the broker always
// ends up with the newest. On each connection the node's status topic is set to
// "online"; the broker publishes the last will "offline" when the link dies, and a clean
// stop publishes "offline" itself. When `resendTopic` (Home Assistant's status topic)
// carries "online", every retained message is sent again (Home Assistant lost them on
// its restart).
//
// Reconnection waits 1 s, then doubling up to 60 s. Refused credentials and failed TLS
// checks are fatal: retrying cannot help, so the client stops and reports it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/notify_mailbox.h"
#include "publish/broker_url.h"
#include "publish/pack_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace vornel::publish {

struct PublisherConfig {
  BrokerAddress broker;
  std::string caFile;  // mqtts: the CA to trust; "" for the system's store
  std::string user;    // "" for none
  std::string password;
  std::string clientId;     // "" for one made from the status topic and the process id
  std::string statusTopic;  // online on connect, offline as the last will
  std::string resendTopic;  // "" for none
  std::size_t queueLimit = 10000;
  std::chrono::milliseconds backoffFirst{1000};
  std::chrono::milliseconds backoffMax{60000};
  int keepAliveSeconds = 30;
};

struct PublisherEvent {
  enum class Kind {
    kConnected,    // the first connection
    kUnreachable,  // the broker could not be reached or was lost; retrying (once per outage)
    kBack,         // connected again after kUnreachable
    kFatal,        // refused credentials, failed TLS check, bad set-up: the client stopped
    kWarning,      // something that works less well than asked; publishing goes on
  };
  Kind kind;
  std::string text;  // for the user
};

struct PublisherStats {
  uint64_t sent = 0;     // messages handed to the connection
  uint64_t dropped = 0;  // state messages dropped because the queue was full
  std::size_t queued = 0;
  bool connected = false;
  bool fatal = false;
};

class MqttPublisher {
 public:
  explicit MqttPublisher(PublisherConfig config);
  // Publishes "offline" when connected (waits at most about a second for it), then
  // disconnects and joins the network thread.
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Sets up the client and starts the network thread. "" on success, else why it
  // cannot work (a bad CA file, no memory); nothing is started then.
  std::string Start();

  // Queues a message that is not retained (QoS 0).
  void Publish(std::string topic, std::string payload);
  // Keeps `payload` as the retained value of `topic` and sends it (QoS 1).
  void SetRetained(const std::string& topic, std::string payload);

  // The thread that called Start(): events since the last call, oldest first (runs what
  // the network thread posted, which clears eventFd()).
  std::vector<PublisherEvent> TakeEvents();
  // Readable while events wait (the mailbox's eventfd); for a poll loop. -1 before Start().
  int eventFd() const { return mailbox_ ? mailbox_->fd() : -1; }

  PublisherStats stats() const;

 private:
  struct Retained {
    std::string payload;
    bool dirty = false;
  };

  void Run();
  void Wake();  // the network thread, out of its wait
  // Waits up to timeoutMs for the socket or a wake, then lets libmosquitto work.
  int Loop(int timeoutMs);
  bool Connect(bool first);
  void Pump();
  void StopCleanly(bool connecting);
  void MarkAllDirty();  // mutex_ held
  void Report(PublisherEvent::Kind kind, std::string text);
  std::string DescribeError(int rc, int savedErrno);

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const PublisherConfig config_;
  mosquitto* mosq_ = nullptr;
  std::shared_ptr<NotifyMailbox> mailbox_;  // set by Start(), on the owner's thread
  std::vector<PublisherEvent> events_;      // the owner's thread only
  std::thread thread_;
  int wakeFd_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // for the back-off wait
  bool stop_ = false;
  std::deque<Message> queue_;
  std::map<std::string, Retained> retained_;
  std::size_t dirtyCount_ = 0;  // retained entries still to send
  PublisherStats stats_;

  // Network thread only.
  bool sessionUp_ = false;
  bool everConnected_ = false;
  bool outage_ = false;
  int refusedCode_ = 0;       // CONNACK code that makes retrying useless
  std::string lastErrorLog_;  // libmosquitto's error lines of this attempt (OpenSSL's reason)
  int lastOfflineMid_ = -1;
  bool offlineDone_ = false;
};

}  // namespace vornel::publish
