#include "monitor/message_sink.h"

#include "monitor/monitor.h"
#include "protocol/frame.h"

namespace vornel {

void MessageSink::Say(const Monitor& monitor, const std::string& text) {
  if (write_) write_(monitor.config().program + ": " + text + "\n");
}

void MessageSink::OnMonitorEvent(const Monitor& monitor, const MonitorEvent& event) {
  switch (event.kind) {
    case MonitorEventKind::kOpened:
      if (awaited_) Say(monitor, "port " + monitor.port() + " is there now");
      awaited_ = false;
      port_ = monitor.port();
      break;
    case MonitorEventKind::kOpenFailed:
      Say(monitor,
          (monitor.port().empty() ? std::string("cannot open") : "cannot open " + monitor.port()) +
              ": " + event.text);
      break;
    case MonitorEventKind::kPortLost:
      // When the port is waited for, the wait says it together with the loss.
      if (!monitor.IsWaiting()) {
        const std::string problem = monitor.Status().problem;
        Say(monitor, "lost port " + event.text + (problem.empty() ? "" : "; " + problem));
      }
      break;
    case MonitorEventKind::kWaiting:
      if (monitor.state() == LinkState::kReconnecting) {
        Say(monitor, "lost port " + port_ + "; waiting for " + event.text);
      } else {
        port_ = monitor.port();
        awaited_ = true;
        Say(monitor, "port " + port_ + " is not there yet; waiting for " + event.text);
      }
      break;
    case MonitorEventKind::kPortBack:
      Say(monitor, "port " + port_ + " is back as " + event.text);
      port_ = event.text;
      break;
    case MonitorEventKind::kClosed:
      awaited_ = false;
      break;
    case MonitorEventKind::kRequestSent:
      // Told once per run of failures: every tick would say the same.
      if (!event.ok && !writeFailing_) {
        Say(monitor, "cannot write to " + monitor.port() + ": the request to pack " +
                         HexByte(event.id) + " did not go out within 1000 ms");
      }
      writeFailing_ = !event.ok;
      break;
    default:
      break;
  }
}

}  // namespace vornel
