// The read-only HTTP server: the live page and its two files, /metrics, /api/packs,
// /api/graphs and the page's event stream /api/events, all from WebState. Runs on
// CivetWeb's own threads; nothing here is ever called from the monitor's thread except
// Start and Stop.
//
// Guards: a head two readers could take two ways or HTTP/1.1 without Host (400, and the
// connection closed), GET and HEAD only (405), nothing but the built-in paths (404), a
// bounded request head (400, as CivetWeb answers it), a deadline for the whole head against
// slow senders (the connection is cut), a bounded number of workers and of event streams
// (503 beyond).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/web_state.h"

struct mg_connection;
struct mg_context;

namespace vornel::web {

struct ServerLimits {
  int workers = 48;             // connections served at once; each stream holds one
  int streams = 32;             // event streams at once, so that scrapes always find a worker
  int queue = 64;               // accepted connections waiting for a worker
  int maxHeadBytes = 8192;      // request line and headers
  int requestTimeoutMs = 5000;  // the whole head must come within this; also each write
  int keepAliveMs = 5000;       // an idle kept-alive connection is closed after this
  std::chrono::milliseconds heartbeat{15000};  // a comment on a quiet stream finds gone clients
};

// A server that listens on loopback answers only requests named for loopback, so that a page
// elsewhere cannot read it through a host name that resolves to 127.0.0.1 (DNS rebinding).
// host: the Host header's value, with or without a port; "" when the client sent none.
bool IsLoopbackHost(std::string_view host);

class WebServer {
 public:
  WebServer(WebState& state, ServerLimits limits = {});
  // Stops the server.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // address: an IPv4 address or a bracketed IPv6 one; port 0 takes a free one.
  // "" on success, else why it could not listen.
  std::string Start(const std::string& address, int port);
  // Ends the streams and waits for the workers. Nothing when not started.
  void Stop();
  // The port listened on, once started.
  int port() const { return port_; }
  int openStreams() const { return streams_.load(); }

 private:
  static int Dispatch(mg_connection* conn, void* self);
  int Handle(mg_connection* conn);
  int Stream(mg_connection* conn);
  // The metrics text of the state's current version, made at most once per version.
  std::shared_ptr<const std::string> Metrics();

  WebState& state_;
  ServerLimits limits_;
  mg_context* context_ = nullptr;
  std::string address_;
  bool loopbackOnly_ = false;
  int port_ = 0;
  std::atomic<int> streams_{0};
  std::atomic<bool> stopping_{false};

  std::mutex metricsMutex_;
  uint64_t metricsVersion_ = 0;
  std::shared_ptr<const std::string> metrics_;
};

}  // namespace vornel::web
