#include "publish/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "publish/host_identity.h"
#include "publish/network_wait.h"
#include "publish/reconnect_backoff.h"

namespace vornel::publish {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the network thread sleeps when nothing happens; a queued message or a stop
// wakes it at once. libmosquitto's keep-alive is checked at least this often.
constexpr int kIdleWaitMs = 1000;

// MQTT 3.1.1 CONNACK codes after which another try is the same try.
bool RefusalIsFinal(int code) {
  return code == 1 || code == 2 || code == 4 || code == 5;
}

// MOSQ_ERR_SUCCESS, or why libmosquitto (and OpenSSL under it) cannot start.
int InitLibrary() {
  static const int rc = mosquitto_lib_init();
  return rc;
}

std::chrono::milliseconds AnswerTimeout(const PublisherConfig& c) {
  return c.answerTimeout.count() > 0 ? c.answerTimeout
                                     : std::chrono::milliseconds(c.keepAliveSeconds * 1000);
}

std::string DefaultClientId() {
  static std::atomic<unsigned> counter{0};
  return "vornel-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
}

}  // namespace

MqttPublisher::MqttPublisher(PublisherConfig config) : config_(std::move(config)) {}

MqttPublisher::~MqttPublisher() {
  Stop();
  closed_ = true;
  DropInbox();
  for (InboxNode* node : queue_) delete node;
  FreeSpent();
  if (mosq_) mosquitto_destroy(mosq_);
}

std::string MqttPublisher::Start() {
  if (const int rc = InitLibrary(); rc != MOSQ_ERR_SUCCESS) {
    return "cannot start libmosquitto: " + DescribeError(rc, errno);
  }
  if (std::string error = wait_.Open(); !error.empty()) return error;
  try {
    mailbox_ = std::make_shared<NotifyMailbox>();
  } catch (const std::system_error& e) {
    return e.what();
  }
  const std::string id = config_.clientId.empty() ? DefaultClientId() : config_.clientId;
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) {
    const int error = errno;
    return std::string("cannot make an MQTT client: ") + std::strerror(error);
  }
  // The bound on what is in flight is ours (Pump), so that libmosquitto holds nothing
  // back: its own limit would let QoS 0 state overtake the retained discovery.
  mosquitto_max_inflight_messages_set(mosq_, 0);
  // Small messages go out at once rather than waiting to be gathered.
  if (const int rc = mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1); rc != MOSQ_ERR_SUCCESS) {
    return "MQTT client option TCP_NODELAY: " + DescribeError(rc, errno);
  }
  mosquitto_connect_callback_set(mosq_, &MqttPublisher::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &MqttPublisher::OnPublish);
  mosquitto_message_callback_set(mosq_, &MqttPublisher::OnMessage);
  mosquitto_log_callback_set(mosq_, &MqttPublisher::OnLog);

  if (!config_.user.empty()) {
    const int rc = mosquitto_username_pw_set(
        mosq_, config_.user.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) return "MQTT user name: " + DescribeError(rc, errno);
  }
  if (config_.broker.tls) {
    // Peer certificate and host name are always checked; there is no insecure mode.
    const char* caFile = config_.caFile.empty() ? nullptr : config_.caFile.c_str();
    const char* caPath = config_.caFile.empty() ? "/etc/ssl/certs" : nullptr;
    // It opens the CA file to see that it can: errno then says why it could not.
    errno = 0;
    int rc = mosquitto_tls_set(mosq_, caFile, caPath, nullptr, nullptr, nullptr);
    const int tlsErrno = errno;
    if (rc == MOSQ_ERR_NOT_SUPPORTED) {
      return "mqtts:// needs TLS, which this build of libmosquitto lacks; use mqtt://";
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      std::string text = config_.caFile.empty()
                             ? "cannot use the system's certificates in /etc/ssl/certs: "
                             : "cannot read the CA file " + config_.caFile + ": ";
      if (rc != MOSQ_ERR_ERRNO && tlsErrno != 0) text += std::string(std::strerror(tlsErrno)) + " ";
      return text + "(mosquitto_tls_set: " + DescribeError(rc, tlsErrno) + ")";
    }
    rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      return "TLS set-up: mosquitto_tls_opts_set: " + DescribeError(rc, errno);
    rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      return "TLS set-up: mosquitto_tls_insecure_set: " + DescribeError(rc, errno);
    }
  }
  if (!config_.statusTopic.empty()) {
    const std::string offline(kOffline);
    const int rc = mosquitto_will_set(mosq_, config_.statusTopic.c_str(),
                                      static_cast<int>(offline.size()), offline.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return "MQTT last will: " + DescribeError(rc, errno);
    SetRetained(config_.statusTopic, std::string(kOnline));
  }
  thread_ = std::thread(&MqttPublisher::Run, this);
  return {};
}

void MqttPublisher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

void MqttPublisher::Publish(std::string topic, std::string payload) {
  FreeSpent();
  published_.fetch_add(1, std::memory_order_relaxed);
  inboxStates_.fetch_add(1, std::memory_order_relaxed);
  Push(new InboxNode{{std::move(topic), std::move(payload), false}, nullptr});
}

void MqttPublisher::Push(InboxNode* node) {
  // Once in, the node is the network thread's: only `head` is read after the exchange.
  InboxNode* head = inbox_.load(std::memory_order_relaxed);
  do {
    node->next = head;
  } while (!inbox_.compare_exchange_weak(head, node, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
  // The network thread takes the whole inbox once woken: one wake per batch is enough.
  if (head == nullptr) Wake();
  // Pushed after the last take: nothing will carry it.
  if (closed_) DropInbox();
}

namespace {

// The inbox, oldest first.
template <typename Node>
Node* Reversed(Node* list) {
  Node* reversed = nullptr;
  while (list) {
    Node* next = list->next;
    list->next = reversed;
    reversed = list;
    list = next;
  }
  return reversed;
}

}  // namespace

void MqttPublisher::Drain() {
  InboxNode* node = Reversed(inbox_.exchange(nullptr));
  if (!node) return;
  std::lock_guard lock(mutex_);
  while (node) {
    InboxNode* const next = std::exchange(node->next, nullptr);
    if (node->message.retain) {
      // Copied, so that the node goes back whole.
      Retained& r = retained_[node->message.topic];
      r.payload.assign(node->message.payload);
      if (!r.dirty) ++dirtyCount_;
      r.dirty = true;
      Recycle(node);
    } else {
      inboxStates_.fetch_sub(1, std::memory_order_relaxed);
      if (queue_.size() >= config_.queueLimit) {
        Recycle(queue_.front());
        queue_.pop_front();
        ++stats_.dropped;
      }
      queue_.push_back(node);
    }
    node = next;
  }
  stats_.queued = queue_.size();
}

void MqttPublisher::Recycle(InboxNode* node) {
  node->next = spent_.load(std::memory_order_relaxed);
  while (!spent_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
}

void MqttPublisher::FreeSpent() {
  if (spent_.load(std::memory_order_relaxed) == nullptr) return;
  InboxNode* node = spent_.exchange(nullptr, std::memory_order_acquire);
  while (node) delete std::exchange(node, node->next);
}

void MqttPublisher::DropInbox() {
  InboxNode* node = inbox_.exchange(nullptr);
  uint64_t states = 0;
  while (node) {
    if (!node->message.retain) ++states;
    delete std::exchange(node, node->next);
  }
  if (states == 0) return;
  inboxStates_.fetch_sub(states, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  stats_.dropped += states;
}

void MqttPublisher::Wake() {
  wait_.Wake();
}

int MqttPublisher::Loop(int timeoutMs) {
  const int sock = mosquitto_socket(mosq_);
  if (sock >= 0) {
    wait_.Wait(sock, mosquitto_want_write(mosq_), timeoutMs);
    if (const int error = wait_.connectError(); error != 0) {
      // libmosquitto would not see it: the attempt fails here, with the system's cause.
      errno = error;
      return MOSQ_ERR_ERRNO;
    }
  }
  // No wait here: the one above was the wait, and it also wakes for the queue.
  return mosquitto_loop(mosq_, 0, 1);
}

void MqttPublisher::SetRetained(const std::string& topic, std::string payload) {
  FreeSpent();
  Push(new InboxNode{{topic, std::move(payload), true}, nullptr});
}

std::vector<PublisherEvent> MqttPublisher::TakeEvents() {
  if (mailbox_) mailbox_->Dispatch();
  return std::exchange(events_, {});
}

PublisherStats MqttPublisher::stats() const {
  std::lock_guard lock(mutex_);
  PublisherStats s = stats_;
  s.published = published_.load(std::memory_order_relaxed);
  s.queued += inboxStates_.load(std::memory_order_relaxed);
  return s;
}

void MqttPublisher::Report(PublisherEvent::Kind kind, std::string text) {
  if (kind == PublisherEvent::Kind::kFatal) {
    std::lock_guard lock(mutex_);
    stats_.fatal = true;
  }
  // The destructor joins this thread before the mailbox goes, which drops what the owner
  // never took: a callback never runs on a publisher that is gone.
  mailbox_->Post(
      [this, event = PublisherEvent{kind, std::move(text)}] { events_.push_back(event); });
}

std::string MqttPublisher::DescribeError(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO && savedErrno == 0) return "a system call failed";
  if (rc == MOSQ_ERR_ERRNO) return ErrnoText(savedErrno);
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();  // it goes inside a sentence
  return text;
}

void MqttPublisher::Run() {
  // Publishing waits for the poll cycle.
  YieldToPollCycle();
  const std::string broker = DescribeBroker(config_.broker);
  ReconnectBackoff backoff(config_.backoffFirst, config_.backoffMax);
  bool attempting = false;
  for (;;) {
    int rc = MOSQ_ERR_SUCCESS;
    int error = 0;
    if (!attempting) {
      lastErrorLog_.clear();
      rc = mosquitto_connect_async(mosq_, config_.broker.host.c_str(), config_.broker.port,
                                   config_.keepAliveSeconds);
      error = errno;
      attempting = rc == MOSQ_ERR_SUCCESS;
      if (attempting) {
        attemptSince_ = Clock::now();
        stalled_ = false;
        accepted_ = false;
        // Data the broker does not acknowledge for a keep-alive period ends the link,
        // rather than the kernel's retries of a quarter of an hour.
        LimitUnacknowledged(mosquitto_socket(mosq_), AnswerTimeout(config_));
      }
    }
    {
      // Checked after the first attempt, so that a stop right after the start still
      // gets what was published out.
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    if (attempting) {
      rc = Loop(kIdleWaitMs);
      error = errno;
      Drain();
      if (rc == MOSQ_ERR_SUCCESS && !stalled_ && Stalled()) {
        // libmosquitto then reads the end of the link and reports it lost.
        stalled_ = true;
        ShutDownSocket(mosquitto_socket(mosq_));
      }
    }
    if (ReportFatal(rc)) {
      attempting = false;
      break;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
      if (sessionUp_) {
        backoff.Reset();
        Pump();
      }
      continue;
    }
    std::string failure =
        stalled_ ? "no answer for " + std::to_string(AnswerTimeout(config_).count()) + " ms"
                 : DescribeError(rc, error);
    if (rc == MOSQ_ERR_EAI) {
      failure = "the host name " + config_.broker.host + " cannot be resolved";
    } else if (rc == MOSQ_ERR_CONN_LOST && !accepted_ && !stalled_ && !config_.broker.tls) {
      // A TLS port hangs up on a plain CONNECT without a word.
      failure = "it closed the connection before answering; if the port expects TLS, use mqtts://";
    }
    attempting = false;
    sessionUp_ = false;
    if (!outage_) {
      outage_ = true;
      Report(PublisherEvent::Kind::kUnreachable,
             (everConnected_ ? "lost the MQTT broker " : "cannot reach the MQTT broker ") + broker +
                 ": " + failure + "; retrying");
    }
    if (WaitOut(backoff.Next())) break;
  }
  StopCleanly(attempting);
}

bool MqttPublisher::WaitOut(std::chrono::milliseconds backoff) {
  const Clock::time_point until = Clock::now() + backoff;
  for (;;) {
    Drain();
    {
      std::lock_guard lock(mutex_);
      if (stop_) return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    wait_.Wait(-1, false, static_cast<int>(left.count()));
  }
}

bool MqttPublisher::ReportFatal(int rc) {
  const std::string broker = DescribeBroker(config_.broker);
  if (refusedCode_ != 0) {
    Report(PublisherEvent::Kind::kFatal, "the MQTT broker " + broker + " refused the connection: " +
                                             mosquitto_connack_string(refusedCode_));
    return true;
  }
  if (rc != MOSQ_ERR_TLS && rc != MOSQ_ERR_TLS_HANDSHAKE) return false;
  // A plain MQTT port drops the handshake's first message or answers it in its own words.
  for (const char* notTls : {"unexpected eof", "wrong version number", "packet length too long"}) {
    if (lastErrorLog_.find(notTls) != std::string::npos) {
      Report(PublisherEvent::Kind::kFatal,
             "the MQTT broker " + broker + " does not speak TLS on that port; use mqtt://");
      return true;
    }
  }
  std::string text = "the TLS check of the MQTT broker " + broker;
  if (!config_.caFile.empty()) text += " with the CA file " + config_.caFile;
  text += lastErrorLog_.empty() ? " failed (certificate or host name not trusted)"
                                : " failed: " + lastErrorLog_;
  Report(PublisherEvent::Kind::kFatal, text);
  return true;
}

bool MqttPublisher::Stalled() const {
  const Clock::time_point limit = Clock::now() - AnswerTimeout(config_);
  if (!sessionUp_) return attemptSince_ < limit;
  return std::any_of(inflight_.begin(), inflight_.end(),
                     [&](const auto& entry) { return entry.second.since < limit; });
}

void MqttPublisher::ForgetRetainedInFlight() {
  // They are all sent again on the next connection; QoS 1 state is sent again by
  // libmosquitto itself, under its old message id.
  std::erase_if(inflight_, [](const auto& entry) { return entry.second.retain; });
  std::lock_guard lock(mutex_);
  stats_.inflight = inflight_.size();
}

void MqttPublisher::Pump() {
  // A full socket holds the rest back, in our queue.
  while (inflight_.size() < config_.inflightLimit && !mosquitto_want_write(mosq_)) {
    Message retained;
    InboxNode* state = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto dirty = retained_.end();
      if (dirtyCount_ > 0) {
        // The node's status first, so that "online" precedes what depends on it.
        dirty = retained_.find(config_.statusTopic);
        if (dirty == retained_.end() || !dirty->second.dirty) {
          dirty = std::find_if(retained_.begin(), retained_.end(),
                               [](const auto& entry) { return entry.second.dirty; });
        }
      }
      if (dirty != retained_.end()) {
        dirty->second.dirty = false;
        --dirtyCount_;
        retained = {dirty->first, dirty->second.payload, true};
      } else if (!queue_.empty()) {
        state = queue_.front();
        queue_.pop_front();
        stats_.queued = queue_.size();
      } else {
        return;
      }
    }
    const Message& m = state ? state->message : retained;
    int mid = 0;
    const int qos = m.retain ? 1 : config_.stateQos;
    // libmosquitto copies the payload.
    const int rc =
        mosquitto_publish(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), qos, m.retain);
    std::lock_guard lock(mutex_);
    if (rc == MOSQ_ERR_SUCCESS) {
      if (qos == 0) {
        // libmosquitto says nothing more of it: what a lost link takes is not seen.
        ++stats_.sent;
      } else {
        inflight_.emplace(mid, InFlight{m.retain, Clock::now()});
        stats_.inflight = inflight_.size();
      }
      if (state) Recycle(state);
      continue;
    }
    // The link went down under us: keep the message for the next connection.
    if (!state) {
      if (auto it = retained_.find(m.topic); it != retained_.end() && !it->second.dirty) {
        it->second.dirty = true;
        ++dirtyCount_;
      }
    } else if (queue_.size() < config_.queueLimit) {
      queue_.push_front(state);
      stats_.queued = queue_.size();
    } else {
      Recycle(state);
      ++stats_.dropped;
    }
    return;
  }
}

void MqttPublisher::StopCleanly(bool connecting) {
  const Clock::time_point deadline = Clock::now() + config_.stopGrace;
  const auto dropRest = [this] {
    Drain();
    closed_ = true;
    DropInbox();
    std::lock_guard lock(mutex_);
    for (const auto& entry : inflight_) stats_.dropped += entry.second.retain ? 0 : 1;
    inflight_.clear();
    stats_.dropped += queue_.size();
    for (InboxNode* node : queue_) Recycle(node);
    queue_.clear();
    stats_.queued = 0;
    stats_.inflight = 0;
  };
  // A connection on its way may still carry what was queued just before the stop, or
  // fail in a way the user must hear of (a run shorter than the handshake).
  while (connecting && !sessionUp_ && Clock::now() < deadline) {
    const int rc = Loop(10);
    if (ReportFatal(rc) || rc != MOSQ_ERR_SUCCESS) break;
  }
  if (!sessionUp_) {
    dropRest();
    return;
  }
  // What is queued still goes out and is acknowledged, then "offline": a clean stop is no
  // lost link.
  while (Clock::now() < deadline && sessionUp_) {
    Drain();
    Pump();
    bool empty = false;
    {
      std::lock_guard lock(mutex_);
      empty = queue_.empty() && dirtyCount_ == 0;
    }
    if (empty && inflight_.empty()) break;
    if (Loop(10) != MOSQ_ERR_SUCCESS) break;
  }
  dropRest();
  if (!sessionUp_) return;
  if (!config_.statusTopic.empty()) {
    const std::string offline(kOffline);
    if (mosquitto_publish(mosq_, &lastOfflineMid_, config_.statusTopic.c_str(),
                          static_cast<int>(offline.size()), offline.data(), 1,
                          true) == MOSQ_ERR_SUCCESS) {
      const Clock::time_point last = std::max(deadline, Clock::now() + 200ms);
      while (!offlineDone_ && Clock::now() < last) {
        if (Loop(10) != MOSQ_ERR_SUCCESS) return;
      }
    }
  }
  // Nothing to report to any more; a link already down needs no goodbye.
  if (mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) Loop(10);
}

void MqttPublisher::OnConnect(mosquitto* mosq, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  if (rc != 0) {
    if (RefusalIsFinal(rc)) p->refusedCode_ = rc;
    return;
  }
  p->sessionUp_ = true;
  p->accepted_ = true;
  // libmosquitto sends what was unacknowledged again now: its wait starts afresh.
  for (auto& entry : p->inflight_) entry.second.since = Clock::now();
  if (!p->config_.resendTopic.empty()) {
    const int sub = mosquitto_subscribe(mosq, nullptr, p->config_.resendTopic.c_str(), 0);
    const int error = errno;
    if (sub != MOSQ_ERR_SUCCESS) {
      p->Report(PublisherEvent::Kind::kWarning,
                "cannot follow " + p->config_.resendTopic + " on the MQTT broker " +
                    DescribeBroker(p->config_.broker) + ": " + p->DescribeError(sub, error) +
                    "; retained messages are sent again only on a new connection");
    }
  }
  {
    std::lock_guard lock(p->mutex_);
    p->MarkAllDirty();
    p->stats_.connected = true;
  }
  const std::string broker = DescribeBroker(p->config_.broker);
  if (p->outage_) {
    p->Report(PublisherEvent::Kind::kBack, "connected to the MQTT broker " + broker + " again");
  } else if (!p->everConnected_) {
    p->Report(PublisherEvent::Kind::kConnected, "connected to the MQTT broker " + broker);
  }
  p->outage_ = false;
  p->everConnected_ = true;
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
  auto* p = static_cast<MqttPublisher*>(self);
  p->sessionUp_ = false;
  p->ForgetRetainedInFlight();
  std::lock_guard lock(p->mutex_);
  p->stats_.connected = false;
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
  auto* p = static_cast<MqttPublisher*>(self);
  if (mid == p->lastOfflineMid_) p->offlineDone_ = true;
  // Acknowledged (QoS 1) or written (QoS 0).
  if (p->inflight_.erase(mid) == 0) return;
  std::lock_guard lock(p->mutex_);
  ++p->stats_.sent;
  p->stats_.inflight = p->inflight_.size();
}

void MqttPublisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* p = static_cast<MqttPublisher*>(self);
  if (p->config_.resendTopic.empty() || message->topic == nullptr ||
      p->config_.resendTopic != message->topic) {
    return;
  }
  const std::string_view payload(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  if (payload != kOnline) return;
  std::lock_guard lock(p->mutex_);
  p->MarkAllDirty();
}

void MqttPublisher::MarkAllDirty() {
  for (auto& entry : retained_) entry.second.dirty = true;
  dirtyCount_ = retained_.size();
}

void MqttPublisher::OnLog(mosquitto*, void* self, int level, const char* text) {
  auto* p = static_cast<MqttPublisher*>(self);
  if (level != MOSQ_LOG_ERR || text == nullptr) return;
  if (!p->lastErrorLog_.empty()) p->lastErrorLog_ += "; ";
  p->lastErrorLog_ += text;
}

}  // namespace vornel::publish
