// Serves what the monitor sees over HTTP: keeps WebState current from the monitor's
// events and runs the WebServer on its own threads.
//
// Owner's thread: every call and every event. Handing the state over takes a short lock
// and never waits for a client.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "monitor/monitor_events.h"
#include "web/http_options.h"
#include "web/web_server.h"
#include "web/web_state.h"

namespace vornel::web {

class WebSink : public MonitorSink {
 public:
  // node: this bench's name, the node label of every metric.
  explicit WebSink(std::string node, ServerLimits limits = {});
  // Stops the server.
  ~WebSink() override;

  // Listens as the options say: "" on success, else why not.
  std::string Start(const HttpOptions& options);
  int port() const { return server_.port(); }

  // The counters of the other outlets, asked on the owner's thread with each event. Not
  // set: none are shown.
  std::function<OutletCounters()> outletCounters;
  // A pack's charge and energy so far, asked on the owner's thread with each of its
  // accepted replies. Not set: no energy counters are shown.
  std::function<energy::EnergyTotals(uint8_t id)> packEnergy;

  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

  WebState& state() { return state_; }

 private:
  WebState state_;
  WebServer server_;
  bool packsKnown_ = false;
};

}  // namespace vornel::web
