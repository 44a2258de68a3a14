// Tells a person what happens to the port, in one wording for every program: a failed
// opening with its cause, a loss, the wait and the return. One line each, prefixed with the
// program's name ("vornel-cli: lost port SIM1; waiting for simulated pack SIM1").
#pragma once

#include <functional>
#include <string>

#include "monitor/monitor_events.h"

namespace vornel {

class MessageSink : public MonitorSink {
 public:
  // write gets each line with its newline (standard error, the debug trace).
  explicit MessageSink(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

  void OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) override;

 private:
  void Say(const Monitor& monitor, const std::string& text);

  std::function<void(const std::string&)> write_;
  std::string port_;      // the name the port was opened or waited for under
  bool awaited_ = false;  // a port not there at OPEN is waited for
  bool writeFailing_ = false;
};

}  // namespace vornel
