// Where and how a monitor publishes (--mqtt and its companions), as every program's
// command line gives it.
#pragma once

#include <string>

namespace vornel::publish {

struct MqttOptions {
  std::string url;           // "" for no publishing
  std::string caFile;        // mqtts only
  std::string user;          // "" for none
  std::string passwordFile;  // "" for $VORNEL_MQTT_PASSWORD, if set
  std::string node;          // sanitised; "" for this machine's host name
  std::string haPrefix = "homeassistant";
};

}  // namespace vornel::publish
