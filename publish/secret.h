// The broker password: from a file or from the environment, never from the command
// line (where `ps` would show it to every user of the machine).
#pragma once

#include <string>

namespace vornel::publish {

inline constexpr const char* kPasswordEnvVar = "VORNEL_MQTT_PASSWORD";

struct LoadedSecret {
  std::string value;
  bool found = false;
  std::string error;  // "" unless the file could not be read
};

// With a file: its first line (without the line end). Without one: the environment
// variable, when set. Neither: found is false.
LoadedSecret LoadPassword(const std::string& passwordFile);

}  // namespace vornel::publish
