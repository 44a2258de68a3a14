#include "publish/mqtt_options.h"

#include "publish/broker_url.h"
#include "publish/pack_topics.h"

namespace vornel::publish {

using cmdline::Arg;

std::vector<cmdline::Option> MqttOptionRows(MqttOptions& into) {
  MqttOptions* o = &into;
  return {
      cmdline::HelpLine(""),
      cmdline::HelpLine("Publishing to an MQTT broker (with Home Assistant discovery):"),
      {"mqtt", 0, Arg::kRequired, "URL", "mqtt://host[:port] or mqtts://host[:port] (TLS)",
       [o](std::optional<std::string_view> value) -> std::string {
         const ParsedBrokerUrl url = ParseBrokerUrl(*value);
         if (!url.error.empty()) return "--mqtt: " + url.error;
         o->url = *value;
         return {};
       }},
      {"mqtt-cafile", 0, Arg::kRequired, "FILE",
       "the CA that signed the broker's certificate (mqtts;\n"
       "default: the system's); certificate and host name are checked",
       cmdline::StoreText(o->caFile, "--mqtt-cafile needs a file")},
      {"mqtt-user", 0, Arg::kRequired, "NAME", "user name at the broker",
       cmdline::StoreText(o->user, "--mqtt-user needs a name")},
      {"mqtt-password-file", 0, Arg::kRequired, "FILE",
       "its password, the file's first line; else\n"
       "$VORNEL_MQTT_PASSWORD (never on the command line)",
       cmdline::StoreText(o->passwordFile, "--mqtt-password-file needs a file")},
      // Listed so that it is refused by name: getopt would otherwise take it as an
      // abbreviation of --mqtt-password-file, and the password for a file name. The
      // value is not repeated: it is a secret that should not land in a log.
      {"mqtt-password", 0, Arg::kRequired, "", "",
       [](std::optional<std::string_view>) -> std::string {
         return "a password on the command line would show in 'ps'; use "
                "--mqtt-password-file FILE or the environment variable VORNEL_MQTT_PASSWORD";
       }},
      {"node", 0, Arg::kRequired, "NAME",
       "this bench's name, kept as written, in the MQTT\n"
       "topics and Home Assistant and, with --http, in the\n"
       "/metrics labels and on the page (default: the host\n"
       "name)",
       [o](std::optional<std::string_view> value) -> std::string {
         o->companions.emplace_back("--node");
         if (value->empty()) return "--node needs a name";
         if (const std::string why = CheckNodeName(*value); !why.empty()) {
           return "--node: " + why;
         }
         o->node = *value;
         return {};
       }},
      {"ha-prefix", 0, Arg::kRequired, "P",
       "Home Assistant's discovery prefix (default " + std::string(kDefaultHaPrefix) + ")",
       [o](std::optional<std::string_view> value) -> std::string {
         o->companions.emplace_back("--ha-prefix");
         if (const std::string why = CheckHaPrefix(*value); !why.empty()) {
           return "--ha-prefix: " + why;
         }
         o->haPrefix = *value;
         return {};
       }},
      {"mqtt-qos", 0, Arg::kRequired, "0|1",
       "state messages at QoS 1 (default: each one acknowledged,\n"
       "none lost unseen) or 0 (fire and forget)",
       [o](std::optional<std::string_view> value) -> std::string {
         o->companions.emplace_back("--mqtt-qos");
         if (*value != "0" && *value != "1") {
           return "--mqtt-qos needs 0 or 1, not '" + std::string(*value) + "'";
         }
         o->qos = *value == "1" ? 1 : 0;
         return {};
       }},
  };
}

std::string CheckMqttOptions(const MqttOptions& options, bool serving) {
  if (options.url.empty() &&
      (!options.caFile.empty() || !options.user.empty() || !options.passwordFile.empty())) {
    return "--mqtt-cafile, --mqtt-user and --mqtt-password-file go with --mqtt URL";
  }
  if (options.url.empty()) {
    for (const std::string& companion : options.companions) {
      if (companion == "--node" && serving) continue;
      return companion +
             (companion == "--node" ? " goes with --mqtt URL or --http" : " goes with --mqtt URL");
    }
  }
  if (!options.caFile.empty() && !options.url.starts_with("mqtts://")) {
    return "--mqtt-cafile needs an mqtts:// URL";
  }
  return {};
}

}  // namespace vornel::publish
