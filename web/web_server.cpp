#include "web/web_server.h"

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "web/gzip.h"
#include "web/metrics_text.h"
#include "web/net_address.h"
#include "web/page_assets.h"
#include "web/state_json.h"

namespace vornel::web {

namespace {

// Every answer carries these: the page runs only its own files and talks only to us.
constexpr const char* kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

void StartHeaders(mg_connection* conn, int status, const char* type) {
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Content-Type", type, -1);
  for (const auto& header : kSecurityHeaders)
    mg_response_header_add(conn, header[0], header[1], -1);
}

int Reply(mg_connection* conn, int status, const char* type, std::string_view body,
          const char* cache = "no-store") {
  StartHeaders(conn, status, type);
  mg_response_header_add(conn, "Cache-Control", cache, -1);
  const std::string length = std::to_string(body.size());
  mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
  mg_response_header_send(conn);
  if (std::strcmp(mg_get_request_info(conn)->request_method, "HEAD") != 0) {
    mg_write(conn, body.data(), body.size());
  }
  return status;
}

// A data answer, in gzip when the client takes it and it is worth it.
int ReplyData(mg_connection* conn, const char* type, std::string_view body) {
  constexpr std::size_t kWorthIt = 1024;
  const char* accepts = mg_get_header(conn, "Accept-Encoding");
  std::optional<std::string> packed;
  if (body.size() >= kWorthIt && accepts != nullptr && AcceptsGzip(accepts)) packed = Gzip(body);
  StartHeaders(conn, 200, type);
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "Vary", "Accept-Encoding", -1);
  if (packed) mg_response_header_add(conn, "Content-Encoding", "gzip", -1);
  const std::string_view sent = packed ? std::string_view(*packed) : body;
  const std::string length = std::to_string(sent.size());
  mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
  mg_response_header_send(conn);
  if (std::strcmp(mg_get_request_info(conn)->request_method, "HEAD") != 0) {
    mg_write(conn, sent.data(), sent.size());
  }
  return 200;
}

bool Send(mg_connection* conn, const std::string& text) {
  return mg_write(conn, text.data(), text.size()) == static_cast<int>(text.size());
}

std::string Event(std::string_view name, const std::string& data) {
  std::string text = "event: ";
  text += name;
  text += "\ndata: ";
  text += data;  // JSON holds no raw newline
  text += "\n\n";
  return text;
}

// CivetWeb's own words for a failure while starting, which name the cause ("cannot bind
// to 127.0.0.1:80: 13 (Permission denied)"); set only on the thread that starts.
thread_local std::string* startLog = nullptr;

int KeepStartLog(const mg_connection*, const char* message) {
  if (startLog == nullptr) return 0;  // CivetWeb tells it as usual
  // The first says why; what follows says that starting failed.
  if (startLog->empty()) *startLog = message;
  return 1;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return true;  // HTTP/1.0 clients; a browser always names the host
  std::string_view name = host;
  if (name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || lower == "localhost.") return true;
  uint32_t v4 = 0;
  return ParseIpv4(lower, &v4) && (v4 >> 24) == 127;
}

WebServer::WebServer(WebState& state, ServerLimits limits) : state_(state), limits_(limits) {}

WebServer::~WebServer() {
  Stop();
}

std::string WebServer::Start(const std::string& address, int port) {
  if (context_ != nullptr) return "already serving";
  static const unsigned initialised = mg_init_library(0);
  (void)initialised;
  const std::string listen = address + ":" + std::to_string(port);
  // A CivetWeb built without IPv6 would say only "invalid port spec".
  if (address.starts_with('[') && mg_check_feature(MG_FEATURES_IPV6) == 0) {
    return "cannot serve on " + listen +
           ": this build's web server has no IPv6 (Debian's CivetWeb is built without it); "
           "serve on an IPv4 address, or build with scripts/build-civetweb.sh";
  }
  const std::string workers = std::to_string(limits_.workers);
  const std::string queue = std::to_string(limits_.queue);
  const std::string head = std::to_string(limits_.maxHeadBytes);
  const std::string timeout = std::to_string(limits_.requestTimeoutMs);
  const std::string keepAlive = std::to_string(limits_.keepAliveMs);
  // No document root: nothing is served from the disk.
  const char* options[] = {"listening_ports",
                           listen.c_str(),
                           "num_threads",
                           workers.c_str(),
                           "connection_queue",
                           queue.c_str(),
                           "max_request_size",
                           head.c_str(),
                           "request_timeout_ms",
                           timeout.c_str(),
                           "keep_alive_timeout_ms",
                           keepAlive.c_str(),
                           "enable_keep_alive",
                           "yes",
                           "tcp_nodelay",
                           "1",
                           "decode_url",
                           "no",
                           nullptr};
  std::string why;
  mg_callbacks callbacks{};
  callbacks.log_message = &KeepStartLog;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = this;
  init.configuration_options = options;
  char error[256] = {};
  mg_error_data errorData{};
  errorData.text = error;
  errorData.text_buffer_size = sizeof error;
  std::string log;
  startLog = &log;
  context_ = mg_start2(&init, &errorData);
  startLog = nullptr;
  if (context_ == nullptr) {
    why = !log.empty() ? log : error[0] != '\0' ? error : "failed";
    while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
    return "cannot serve on " + listen + ": " + why;
  }
  mg_set_request_handler(context_, "/", &WebServer::Dispatch, this);
  mg_server_port ports[1] = {};
  if (mg_get_server_ports(context_, 1, ports) == 1) port_ = ports[0].port;
  address_ = address;
  loopbackOnly_ = address.starts_with("127.") || address == "[::1]";
  return {};
}

void WebServer::Stop() {
  if (context_ == nullptr) return;
  stopping_ = true;
  state_.Wake();  // the streams leave their waits
  // CivetWeb's listener looks at the stop flag only between connections or every two
  // seconds: a connection of our own lets it see the flag at once.
  std::atomic<bool> stopped{false};
  std::thread waker([this, &stopped] {
    for (int i = 0; i < 100 && !stopped; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      KnockOn(address_, port_);
    }
  });
  mg_stop(context_);
  stopped = true;
  waker.join();
  context_ = nullptr;
  stopping_ = false;
}

namespace {

// Why a request head is one a strict HTTP/1.1 server refuses, or nothing: where two readers
// could take it two ways (a second Content-Length or Host, which CivetWeb would let the
// first decide), or where HTTP/1.1 asks for a Host that is missing.
std::string_view AmbiguousHead(const mg_request_info* request) {
  int hosts = 0;
  int lengths = 0;
  for (int i = 0; i < request->num_headers; ++i) {
    const char* name = request->http_headers[i].name;
    if (mg_strcasecmp(name, "Host") == 0) ++hosts;
    if (mg_strcasecmp(name, "Content-Length") == 0) ++lengths;
  }
  if (hosts > 1) return "more than one Host header";
  if (lengths > 1) return "more than one Content-Length header";
  const std::string_view version = request->http_version != nullptr ? request->http_version : "";
  if (hosts == 0 && version == "1.1") return "no Host header";
  return {};
}

}  // namespace

int WebServer::Dispatch(mg_connection* conn, void* self) {
  return static_cast<WebServer*>(self)->Handle(conn);
}

int WebServer::Handle(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  const std::string_view method = request->request_method;
  if (const std::string_view why = AmbiguousHead(request); !why.empty()) {
    const std::string body = "Bad Request: " + std::string(why) + "\n";
    StartHeaders(conn, 400, "text/plain; charset=utf-8");
    const std::string length = std::to_string(body.size());
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    mg_response_header_add(conn, "Connection", "close", -1);
    mg_response_header_send(conn);
    mg_write(conn, body.data(), body.size());
    return 400;
  }
  if (method != "GET" && method != "HEAD") {
    StartHeaders(conn, 405, "text/plain; charset=utf-8");
    mg_response_header_add(conn, "Allow", "GET, HEAD", -1);
    mg_response_header_add(conn, "Content-Length", "19", -1);
    mg_response_header_add(conn, "Connection", "close", -1);
    mg_response_header_send(conn);
    mg_write(conn, "Method Not Allowed\n", 19);
    return 405;
  }
  if (loopbackOnly_) {
    const char* host = mg_get_header(conn, "Host");
    if (!IsLoopbackHost(host != nullptr ? host : "")) {
      return Reply(conn, 403, "text/plain; charset=utf-8", "Forbidden: not a loopback host\n");
    }
  }
  const std::string_view path = request->local_uri != nullptr ? request->local_uri : "";
  if (path == "/metrics") {
    // The state's part is kept between its changes; the process's is read at each scrape.
    std::vector<MetricFamily> own{BuildInfoFamily()};
    if (const std::optional<ProcessStats> stats = ReadProcessStats()) {
      std::vector<MetricFamily> process = ProcessFamilies(*stats);
      own.insert(own.end(), std::make_move_iterator(process.begin()),
                 std::make_move_iterator(process.end()));
    }
    return ReplyData(conn, "text/plain; version=0.0.4; charset=utf-8",
                     *Metrics() + PrometheusText(own));
  }
  if (path == "/api/packs") {
    return ReplyData(conn, "application/json", StateJson(state_.Take()));
  }
  if (path == "/api/graphs") {
    return ReplyData(conn, "application/json", GraphJson(state_.Graphs()));
  }
  if (path == "/api/events") {
    // A page asks this way whether a stream would be taken now.
    if (method == "HEAD") {
      return streams_.load() >= limits_.streams
                 ? Reply(conn, 503, "text/plain; charset=utf-8", "Too many pages open\n")
                 : Reply(conn, 200, "text/event-stream", "");
    }
    return Stream(conn);
  }
  if (const PageAsset* asset = FindPageAsset(path)) {
    return Reply(conn, 200, asset->type, asset->body, "no-cache");
  }
  return Reply(conn, 404, "text/plain; charset=utf-8", "Not Found\n");
}

std::shared_ptr<const std::string> WebServer::Metrics() {
  const std::lock_guard lock(metricsMutex_);
  const uint64_t version = state_.version();
  if (!metrics_ || version != metricsVersion_) {
    const Snapshot snapshot = state_.Take();
    metrics_ = std::make_shared<const std::string>(MetricsText(snapshot));
    metricsVersion_ = snapshot.version;
  }
  return metrics_;
}

int WebServer::Stream(mg_connection* conn) {
  if (streams_.fetch_add(1) >= limits_.streams) {
    streams_.fetch_sub(1);
    return Reply(conn, 503, "text/plain; charset=utf-8", "Too many pages open\n");
  }
  StartHeaders(conn, 200, "text/event-stream; charset=utf-8");
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);

  // The whole state first, then what changed: a pack's event when its version moved, the
  // link's when its version moved, the whole state again when the packs polled changed. A
  // page needs no more than a pack twice a second and the link's counters once a second
  // (they move with every request and reply): a change sooner waits, and the latest goes.
  using Clock = std::chrono::steady_clock;
  constexpr auto kPackEvery = std::chrono::milliseconds(500);
  constexpr auto kLinkEvery = std::chrono::seconds(1);
  Snapshot sent = state_.Take();
  bool alive = Send(conn, "retry: 2000\n" + Event("state", StateJson(sent)));
  uint64_t seen = sent.version;
  std::vector<Clock::time_point> packSentAt(sent.packs.size());
  Clock::time_point linkSentAt;
  std::optional<Clock::time_point> due;  // when what waits may go
  while (alive) {
    std::chrono::milliseconds wait = limits_.heartbeat;
    if (due) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                std::max(*due - Clock::now(), Clock::duration::zero())));
    }
    const uint64_t now = state_.WaitChange(seen, wait, &stopping_);
    if (stopping_) break;
    if (now == seen && (!due || Clock::now() < *due)) {
      if (!due) alive = Send(conn, ": \n\n");
      continue;
    }
    Snapshot next = state_.Take();
    seen = next.version;
    const Clock::time_point at = Clock::now();
    std::string text;
    due.reset();
    const auto later = [&due](Clock::time_point when) { due = due ? std::min(*due, when) : when; };
    const bool samePacks =
        next.packs.size() == sent.packs.size() &&
        std::equal(next.packs.begin(), next.packs.end(), sent.packs.begin(),
                   [](const PackView& a, const PackView& b) { return a.id == b.id; });
    if (!samePacks) {
      text = Event("state", StateJson(next));
      sent = std::move(next);
      packSentAt.assign(sent.packs.size(), at);
      linkSentAt = at;
    } else {
      for (std::size_t i = 0; i < next.packs.size(); ++i) {
        if (next.packs[i].version == sent.packs[i].version) continue;
        if (at - packSentAt[i] < kPackEvery) {
          later(packSentAt[i] + kPackEvery);
          continue;
        }
        text += Event("pack", PackJson(next.packs[i]));
        sent.packs[i] = next.packs[i];
        packSentAt[i] = at;
      }
      if (next.linkVersion != sent.linkVersion) {
        if (at - linkSentAt < kLinkEvery) {
          later(linkSentAt + kLinkEvery);
        } else {
          text += Event("link", LinkJson(next.link));
          sent.link = next.link;
          sent.linkVersion = next.linkVersion;
          linkSentAt = at;
        }
      }
    }
    if (!text.empty()) alive = Send(conn, text);
  }
  streams_.fetch_sub(1);
  return 200;
}

}  // namespace vornel::web
