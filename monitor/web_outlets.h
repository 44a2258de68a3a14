// What the live page and /metrics show besides the packs: the other outlets' counters and
// each pack's charge and energy, read on the owner's thread as events pass. The window and
// vornel-cli wire their page the same way.
#pragma once

#include <memory>

#include "monitor/energy_sink.h"
#include "monitor/history_sink.h"
#include "monitor/mqtt_sink.h"
#include "web/web_sink.h"

namespace vornel {

// The outlets are the owner's members, read through at each call: an outlet made or
// replaced later is seen. All of them must outlive `web`'s use of them.
void ConnectOutlets(web::WebSink& web, const std::unique_ptr<MqttSink>& mqtt,
                    const std::unique_ptr<HistorySink>& history, const EnergySink& energy);

}  // namespace vornel
