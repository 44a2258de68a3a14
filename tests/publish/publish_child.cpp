// A small program that publishes like a bench until it is killed: the last-will test
// kills it with SIGKILL, which no clean stop can follow.
//   publish_child PORT NODE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "publish/mqtt_publisher.h"
#include "publish/pack_topics.h"

int main(int argc, char** argv) {
  using namespace vornel::publish;
  if (argc != 3) {
    std::fprintf(stderr, "usage: publish_child PORT NODE\n");
    return 2;
  }
  const std::string node = argv[2];
  PublisherConfig config;
  config.broker = {"127.0.0.1", static_cast<uint16_t>(std::atoi(argv[1])), false};
  config.statusTopic = NodeStatusTopic(node);
  MqttPublisher publisher(config);
  if (const std::string error = publisher.Start(); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  bool told = false;
  for (int i = 0;; ++i) {
    for (const PublisherEvent& e : publisher.TakeEvents()) {
      if (e.kind == PublisherEvent::Kind::kConnected && !told) {
        std::printf("connected\n");
        std::fflush(stdout);
        told = true;
      }
    }
    publisher.Publish(PackStateTopic(node, 0x60), std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
