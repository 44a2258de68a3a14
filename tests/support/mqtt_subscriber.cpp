#include "tests/support/mqtt_subscriber.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <stdexcept>
#include <thread>

namespace vornel::test {

namespace {
using namespace std::chrono_literals;
}

MqttSubscriber::MqttSubscriber(int port, const std::vector<std::string>& patterns) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(nullptr, true, this);
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m,
                                              const mosquitto_property*) {
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->mutex_);
    s->messages_.push_back(
        {m->topic,
         std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
         m->retain, m->qos});
  });
  mosquitto_subscribe_v5_callback_set(
      mosq_, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        auto* s = static_cast<MqttSubscriber*>(self);
        std::lock_guard lock(s->mutex_);
        ++s->subscribed_;
      });
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the test subscriber cannot connect");
  }
  for (const std::string& p : patterns) {
    mosquitto_subscribe_v5(mosq_, nullptr, p.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
  }
  mosquitto_loop_start(mosq_);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (subscribed_ >= static_cast<int>(patterns.size())) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the test subscriber got no SUBACK");
    }
    std::this_thread::sleep_for(10ms);
  }
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

std::vector<Received> MqttSubscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool MqttSubscriber::WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (done(messages())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

bool MqttSubscriber::Last(const std::string& topic, Received& out) const {
  std::lock_guard lock(mutex_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (it->topic == topic) {
      out = *it;
      return true;
    }
  }
  return false;
}

void MqttSubscriber::Send(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, retain);
}

}  // namespace vornel::test
