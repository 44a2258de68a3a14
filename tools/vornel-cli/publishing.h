// vornel-cli's side of publishing: sets up the MQTT client from the options, feeds it the
// records, and turns its events into messages on standard error.
//
// Runs on the monitor's poll loop; nothing here waits for the network.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "publish/fleet_publisher.h"
#include "publish/mqtt_publisher.h"
#include "tools/vornel-cli/cli_options.h"
#include "protocol/record_format.h"

namespace vornel::cli {

class Publishing {
 public:
  // ids: the polled packs, in turn, one per 500 ms tick.
  Publishing(const MqttOptions& options, std::vector<uint8_t> ids);
  ~Publishing();

  // Reads the password, connects in the background. "" on success, else the reason.
  std::string Start();

  // Readable while events wait (the publisher's mailbox); for the poll loop.
  int eventFd() const;
  // On the thread that called Start(), where the events are handed: prints what happened
  // since the last call. False after a fatal error (refused credentials, a failed TLS
  // check): retrying cannot help, the run should end with 1.
  bool HandleEvents(std::FILE* err);

  void OnRecord(uint8_t id, const StatusRecord& record);
  void OnPortLost();
  // One line for --stats.
  std::string StatsLine() const;

 private:
  MqttOptions options_;
  std::vector<uint8_t> ids_;
  std::unique_ptr<publish::MqttPublisher> mqtt_;
  std::unique_ptr<publish::FleetPublisher> fleet_;
};

// This machine's host name as a node name ("vornel" when it has none).
std::string DefaultNodeName();

}  // namespace vornel::cli
