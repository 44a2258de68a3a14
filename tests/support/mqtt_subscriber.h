// The tests' own MQTT client: subscribes and collects every message with its retain
// flag (MQTT 5 "retain as published", so a live retained message shows as retained).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace vornel::test {

struct Received {
  std::string topic;
  std::string payload;
  bool retain = false;
  int qos = 0;  // as delivered: the lower of the sender's and the subscription's (1)
};

class MqttSubscriber {
 public:
  // Connects anonymously to 127.0.0.1:port and subscribes to the patterns; throws
  // std::runtime_error when the subscription is not confirmed within a few seconds.
  MqttSubscriber(int port, const std::vector<std::string>& patterns);
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  std::vector<Received> messages() const;
  // Waits (up to `patience`) until `done` holds for the messages collected so far.
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // The newest message on a topic, if any.
  bool Last(const std::string& topic, Received& out) const;
  // Publishes a message of the test's own.
  void Send(const std::string& topic, const std::string& payload, bool retain);

 private:
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Received> messages_;
  int subscribed_ = 0;
};

}  // namespace vornel::test
