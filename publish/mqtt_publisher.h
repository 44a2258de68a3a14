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
// State messages go at QoS 1 unless asked otherwise: a message counts as sent when the
// broker has acknowledged it. At most `inflightLimit` messages await acknowledgement at a
// time; the rest wait in the queue, in order, retained ones first. While the broker is
// away state messages wait in the queue; when it is full the oldest is dropped and
// counted, as is every state message still unsent at the stop or after a fatal error.
// So each state message is either sent, dropped, queued or in flight. At QoS 0 a message
// counts as sent once libmosquitto has it: one a lost link takes with it is not seen.
//
// A stalled broker (no TCP reset) is noticed when a message has waited `answerTimeout` for
// its acknowledgement or a connection for its answer; when idle, by the keep-alive (two
// periods at most) and the socket's TCP user timeout. Retained messages are not queued: the last payload of each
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
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify_mailbox.h"
#include "publish/broker_url.h"
#include "publish/network_wait.h"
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
  int stateQos = 1;  // 0 or 1
  std::size_t queueLimit = 10000;
  std::size_t inflightLimit = 100;
  std::chrono::milliseconds backoffFirst{1000};
  std::chrono::milliseconds backoffMax{60000};
  int keepAliveSeconds = 10;  // libmosquitto takes 5 or more
  // A message unacknowledged (or a connection unanswered) this long means a stalled
  // broker: the link is dropped and made again. 0: the keep-alive period.
  std::chrono::milliseconds answerTimeout{0};
  // How long a stop waits for the connection and what is queued, then drops the rest.
  std::chrono::milliseconds stopGrace{2000};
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

// A plain copy of the counters, for --stats, the status line and metrics.
struct PublisherStats {
  uint64_t published = 0;  // state messages given to Publish()
  uint64_t sent = 0;       // messages acknowledged by the broker (QoS 0: written)
  uint64_t dropped = 0;    // state messages lost: queue full, link lost at QoS 0, stop, fatal
  std::size_t queued = 0;
  std::size_t inflight = 0;  // handed to libmosquitto, not yet acknowledged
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

  // Queues a message that is not retained (at the configured state QoS).
  void Publish(std::string topic, std::string payload);
  // Keeps `payload` as the retained value of `topic` and sends it (QoS 1).
  void SetRetained(const std::string& topic, std::string payload);

  // The thread that called Start(): events since the last call, oldest first (runs what
  // the network thread posted, which clears eventFd()).
  std::vector<PublisherEvent> TakeEvents();
  // The mailbox's descriptor, signalled while events wait (an eventfd; on Windows the value
  // of an event handle); for the owner's wait. -1 before Start().
  int eventFd() const { return mailbox_ ? mailbox_->fd() : -1; }

  PublisherStats stats() const;

  // Sends what it can within the stop grace, "offline", and ends the network thread;
  // what is left is counted as dropped. A fatal error met on the way is reported as an
  // event (TakeEvents() still works after it). Once only; the destructor calls it.
  void Stop();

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
  // Reports a refusal or failed TLS check of this attempt as fatal; true when it did.
  bool ReportFatal(int rc);
  // The link is gone: retained messages are sent afresh on the next one.
  void ForgetRetainedInFlight();
  void MarkAllDirty();  // mutex_ held
  struct InboxNode;
  // Into the inbox, waking the network thread if it was empty; any thread.
  void Push(InboxNode* node);
  // Moves what the inbox holds into the queue and the retained values; network thread.
  void Drain();
  // Hands a node back to the publishing threads, which free it.
  void Recycle(InboxNode* node);
  // Frees the nodes the network thread is done with; the publishing thread.
  void FreeSpent();
  // Takes what the inbox holds after the end and counts its states as dropped.
  void DropInbox();
  // Waits for the back-off to pass or a stop, taking what is published meanwhile, so
  // that the queue's bound holds while the broker is away. True when stopping.
  bool WaitOut(std::chrono::milliseconds backoff);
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
  NetworkWait wait_;  // the network thread's wait, which Wake() ends

  // A message on its way from Publish() or SetRetained() to the network thread.
  struct InboxNode {
    Message message;
    InboxNode* next = nullptr;
  };
  std::atomic<InboxNode*> inbox_{nullptr};  // newest first
  std::atomic<InboxNode*> spent_{nullptr};  // sent or dropped, to be freed
  std::atomic<std::size_t> inboxStates_{0};
  std::atomic<uint64_t> published_{0};
  std::atomic<bool> closed_{false};  // nothing will carry a message any more

  mutable std::mutex mutex_;
  bool stop_ = false;
  std::deque<InboxNode*> queue_;  // state messages, oldest first
  std::map<std::string, Retained> retained_;
  std::size_t dirtyCount_ = 0;  // retained entries still to send
  PublisherStats stats_;

  // Network thread only.
  bool sessionUp_ = false;
  bool everConnected_ = false;
  bool outage_ = false;
  int refusedCode_ = 0;       // CONNACK code that makes retrying useless
  std::string lastErrorLog_;  // libmosquitto's error lines of this attempt (OpenSSL's reason)
  struct InFlight {
    bool retain = false;
    std::chrono::steady_clock::time_point since;
  };
  std::map<int, InFlight> inflight_;  // by message id, until libmosquitto says it is done
  std::chrono::steady_clock::time_point attemptSince_;
  bool stalled_ = false;  // this link was dropped for want of an answer
  // The broker accepted this attempt's connection: a loss is no hang-up before answering
  // (the disconnect callback has cleared sessionUp_ by the time the loss is seen).
  bool accepted_ = false;
  // True when the broker has not answered for the answer timeout.
  bool Stalled() const;
  int lastOfflineMid_ = -1;
  bool offlineDone_ = false;
};

}  // namespace vornel::publish
