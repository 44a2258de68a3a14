/*
 * Connects the command's MQTT options and records to the publishing classes: Start() builds the
 * configuration, starts the publisher and then sets a fleet publisher on top of it. Records and
 * port losses go down through the fleet publisher, while events and counters come back from the
 * MQTT publisher. Start() must have succeeded before records are passed or events handled, since
 * both pointers are empty until then and only eventFd() checks for that.
 */
#include "tools/vornel-cli/publishing.h"

#include <unistd.h>

#include <chrono>

#include "publish/broker_url.h"
#include "publish/pack_topics.h"
#include "publish/secret.h"

namespace vornel::cli {

namespace {
constexpr std::chrono::milliseconds kTick{500};
}

std::string DefaultNodeName() {
  char name[256] = {};
  // The last byte is kept out of the size passed and stays zero, so a truncated host name is still
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "vornel";
  const std::string node = publish::SanitiseNode(name);
  return node.empty() ? "vornel" : node;
}

Publishing::Publishing(const MqttOptions& options, std::vector<uint8_t> ids)
    : options_(options), ids_(std::move(ids)) {
  if (options_.node.empty()) options_.node = DefaultNodeName();
}

Publishing::~Publishing() {
  // The fleet publisher was built on *mqtt_, so it goes first.
  fleet_.reset();
  mqtt_.reset();  // sends what is queued and "offline", for at most about a second
}

std::string Publishing::Start() {
  publish::PublisherConfig config;
  config.broker = publish::ParseBrokerUrl(options_.url).address;
  config.caFile = options_.caFile;
  config.user = options_.user;
  const publish::LoadedSecret password = publish::LoadPassword(options_.passwordFile);
  if (!password.error.empty()) return password.error;
  if (password.found && options_.user.empty()) {
    return "a password needs a user name: --mqtt-user NAME";
  }
  config.password = password.value;
  // The process ID keeps two runs on one machine apart even with the same node name: an MQTT
  // broker drops the older connection when a client ID is used again.
  config.clientId = "vornel-" + options_.node + "-" + std::to_string(getpid());
  config.statusTopic = publish::NodeStatusTopic(options_.node);
  config.resendTopic = publish::HaStatusTopic(options_.haPrefix);
  mqtt_ = std::make_unique<publish::MqttPublisher>(config);
  if (std::string error = mqtt_->Start(); !error.empty()) return error;
  // The last value is one full round over the packs: three packs at 500 ms each give 1500 ms.
  const publish::DiscoveryContext context{options_.node, options_.haPrefix, VORNEL_VERSION,
                                          kTick * static_cast<int>(ids_.size())};
  fleet_ = std::make_unique<publish::FleetPublisher>(*mqtt_, context, ids_);
  return {};
}

int Publishing::eventFd() const {
  return mqtt_ ? mqtt_->eventFd() : -1;
}

bool Publishing::HandleEvents(std::FILE* err) {
  bool fine = true;
  for (const publish::PublisherEvent& e : mqtt_->TakeEvents()) {
    std::fprintf(err, "vornel-cli: %s\n", e.text.c_str());
    // A fatal event does not end the loop, so the messages queued behind it are printed as well.
    if (e.kind == publish::PublisherEvent::Kind::kFatal) fine = false;
  }
  return fine;
}

void Publishing::OnRecord(uint8_t id, const StatusRecord& record) {
  if (record.stale) {
    fleet_->OnStale(id);
  } else {
    fleet_->OnReply(id, record.time, record.status);
  }
}

void Publishing::OnPortLost() {
  fleet_->OnPortLost();
}

std::string Publishing::StatsLine() const {
  const publish::PublisherStats s = mqtt_->stats();
  return "mqtt: messages sent " + std::to_string(s.sent) + ", dropped " +
         std::to_string(s.dropped) + " (queue full while the broker was away)\n";
}

}  // namespace vornel::cli
