// Every outlet of a monitor besides the front end's own view, built from the option structs
// the programs share and told the monitor's events in one order:
//
//   1. messages  a line for a person about the port (MessageSink)
//   2. energy    the one charge and energy count per pack, which every later outlet reads
//   3. history   the history file (a session per pack and opening; stores what the count grew)
//   4. MQTT      the broker and Home Assistant (state messages carry the count)
//   5. web       the live page and /metrics (shows the count and the others' counters)
//   6. the front end's own sink (the window's pages, vornel-cli's records), told last, so
//      that what it shows has been counted, stored and published
//
// The window and vornel-cli each make one, start the outlets their options ask for, and let
// it go (or Finish it) when they end. Owner's thread only, like the monitor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "monitor/message_sink.h"
#include "monitor/monitor.h"
#include "outlets/energy_sink.h"
#include "outlets/history_sink.h"
#include "outlets/mqtt_sink.h"
#include "outlets/web_sink.h"
#include "publish/mqtt_options.h"
#include "web/http_options.h"

namespace vornel {

class Outlets : private MonitorSink {
 public:
  // say: each line for a person, with its newline; lines begin with the monitor's program
  // name. Registers itself with the monitor, which must outlive it.
  Outlets(Monitor& monitor, LoopHooks& loop, std::function<void(const std::string&)> say);
  // Unregisters; the outlets end in the reverse of their order (the history's open sessions
  // end as closed, MQTT says every pack offline).
  ~Outlets() override;
  Outlets(const Outlets&) = delete;
  Outlets& operator=(const Outlets&) = delete;

  // Records into the history file at path from the next opening on; "" stops recording.
  void Record(const std::string& path);
  // Publishes to the broker the options name; nothing when they name none. "" when it
  // started (or nothing was asked for), else why it cannot.
  std::string Publish(const publish::MqttOptions& options);
  // Serves the live page and /metrics; node names this bench ("" for the host's name).
  // "" when serving (or nothing was asked for), else why not.
  std::string Serve(const web::HttpOptions& http, const std::string& node);

  // The front end's own sink, told after every outlet; null for none.
  void SetFrontEnd(MonitorSink* sink) { frontEnd_ = sink; }

  // Recording stopped or paused (the message names the file and the cause), after its line
  // was said.
  std::function<void(const std::string& error)> onHistoryError;
  // Recording went on after a full disk, after its line was said.
  std::function<void(const std::string& message)> onHistoryResumed;
  // Publishing cannot work as set up (refused credentials, a failed TLS check): trying
  // again will not help. After its line was said.
  std::function<void()> onMqttFatal;

  // At the program's end, after the monitor closed: what is queued goes to the broker
  // within a short grace, and the history waits up to closeWait for another program's
  // write lock. Returns a message naming the file and the samples that could not be
  // stored, or "" when none was lost.
  std::string Finish(std::chrono::milliseconds closeWait);

  const EnergySink& energy() const { return energy_; }
  HistorySink* history() const { return history_.get(); }
  MqttSink* mqtt() const { return mqtt_.get(); }
  web::WebSink* web() const { return web_.get(); }
  const std::string& historyPath() const { return historyPath_; }
  // Lines for --stats: each pack's energy, and what was published.
  std::string StatsReport() const;

 private:
  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;
  void Say(const std::string& text) const;

  Monitor& monitor_;
  LoopHooks& loop_;
  std::function<void(const std::string&)> say_;
  MessageSink messages_;
  EnergySink energy_;
  std::string historyPath_;
  std::unique_ptr<HistorySink> history_;
  std::unique_ptr<MqttSink> mqtt_;
  std::unique_ptr<web::WebSink> web_;
  MonitorSink* frontEnd_ = nullptr;
};

}  // namespace vornel
