// Publishing to an MQTT broker as the command line asks for it: --mqtt URL and its
// companions, the same rows and checks in every program that publishes.
#pragma once

#include <string>
#include <vector>

#include "cmdline/option_table.h"
#include "publish/pack_topics.h"

namespace vornel::publish {

struct MqttOptions {
  std::string url;           // "" for no publishing
  std::string caFile;        // mqtts only
  std::string user;          // "" for none
  std::string passwordFile;  // "" for $VORNEL_MQTT_PASSWORD, if set
  std::string node;          // sanitised; "" for this machine's host name
  std::string haPrefix{kDefaultHaPrefix};
  int qos = 1;  // of the state messages
  // Given on the command line: each needs --mqtt.
  std::vector<std::string> companions;
};

// The rows of --mqtt and its companions, with their heading for --help; they fill
// `into`, which must outlive the parse.
std::vector<cmdline::Option> MqttOptionRows(MqttOptions& into);

// The companions that need --mqtt, or an mqtts URL: "" when they go together, else
// the usage error's message. `serving`: the web page is on, which names the bench by
// --node too.
std::string CheckMqttOptions(const MqttOptions& options, bool serving = false);

}  // namespace vornel::publish
