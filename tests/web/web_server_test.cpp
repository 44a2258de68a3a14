// The server on a real socket: what each path and method gets, and what hostile clients
// get (huge heads, slow senders, many connections at once) while others are still served.
#include "web/web_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/http_client.h"

namespace vornel::web {
namespace {

using test::BodyOf;
using test::Connect;
using test::PeerClosed;
using test::Receive;
using test::SendAll;
using test::StatusOf;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One server for the suite: CivetWeb takes a moment to stop.
class Served : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new WebState("bench");
    server_ = new WebServer(*state_);
    ASSERT_EQ(server_->Start("127.0.0.1", 0), "");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete state_;
  }

  static std::string Request(const std::string& method, const std::string& path,
                             const std::string& extra = "") {
    return test::Get(server_->port(), path, method, extra);
  }

  static WebState* state_;
  static WebServer* server_;
};

WebState* Served::state_ = nullptr;
WebServer* Served::server_ = nullptr;

// A server of its own, with the limits a test needs.
struct OwnServer {
  explicit OwnServer(ServerLimits limits) : server(state, limits) {
    EXPECT_EQ(server.Start("127.0.0.1", 0), "");
  }
  std::string Request(const std::string& method, const std::string& path) {
    return test::Get(server.port(), path, method);
  }
  WebState state{"bench"};
  WebServer server;
};

struct RouteCase {
  const char* method;
  const char* path;
  int status;
  const char* type;  // "" : not checked
};

TEST_F(Served, AnswersEachPathAndMethodWithItsStatusAndType) {
  const RouteCase cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/app.js", 200, "text/javascript"},
      {"GET", "/app.css", 200, "text/css"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4"},
      {"GET", "/metrics?x=1", 200, ""},
      {"GET", "/api/packs", 200, "application/json"},
      {"GET", "/api/graphs", 200, "application/json"},
      {"GET", "/etc/passwd", 404, ""},
      {"GET", "/../../etc/passwd", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"POST", "/metrics", 405, ""},
      {"PUT", "/", 405, ""},
      {"DELETE", "/api/packs", 405, ""},
      {"OPTIONS", "/", 405, ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::string response = Request(c.method, c.path);
    EXPECT_EQ(StatusOf(response), c.status) << response.substr(0, 300);
    if (*c.type != '\0') {
      EXPECT_NE(response.find(std::string("Content-Type: ") + c.type), std::string::npos);
    }
    EXPECT_NE(response.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    if (c.status == 405) {
      EXPECT_NE(response.find("Allow: GET, HEAD"), std::string::npos);
    }
  }
}

TEST(LoopbackHost, AcceptsOnlyNamesOfThisMachine) {
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"", true},
      {"127.0.0.1", true},
      {"127.0.0.1:9105", true},
      {"127.1.2.3:80", true},
      {"localhost:9105", true},
      {"LocalHost", true},
      {"[::1]:9105", true},
      {"[::1]", true},
      {"evil.example:9105", false},
      {"localhost.evil.example", false},
      {"128.0.0.1", false},
      {"[::2]:80", false},
      {"[::1", false},
      {"10.0.0.5:9105", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.allowed) << c.host;
  }
}

// A name that resolves to 127.0.0.1 for a page elsewhere must not read the state.
TEST_F(Served, RefusesARequestNamedForAnotherHost) {
  const UniqueFd fd = Connect(server_->port());
  ASSERT_GE(fd.get(), 0);
  SendAll(fd.get(),
          "GET /api/packs HTTP/1.1\r\nHost: rebound.example:9105\r\n"
          "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(Receive(fd.get(), 5s)), 403);
}

// Heads that two readers could take two ways, or that HTTP/1.1 calls incomplete, are refused
// and the connection closed: a proxy in front could have read them otherwise.
TEST_F(Served, RefusesHeadsAStrictServerRefuses) {
  const struct {
    const char* name;
    const char* head;  // after the request line
    const char* version;
    int status;
  } cases[] = {
      {"no Host on 1.1", "Connection: close\r\n", "HTTP/1.1", 400},
      {"no Host on 1.0", "", "HTTP/1.0", 200},
      {"two Hosts", "Host: localhost\r\nHost: rebound.example\r\n", "HTTP/1.1", 400},
      {"two Hosts, one a loopback name twice", "Host: localhost\r\nhost: localhost\r\n",
       "HTTP/1.1", 400},
      {"two Content-Lengths", "Host: localhost\r\nContent-Length: 0\r\nContent-Length: 5\r\n",
       "HTTP/1.1", 400},
      {"one of each", "Host: localhost\r\nContent-Length: 0\r\n", "HTTP/1.1", 200},
  };
  for (const auto& c : cases) {
    const UniqueFd fd = Connect(server_->port());
    ASSERT_GE(fd.get(), 0);
    SendAll(fd.get(), std::string("GET /api/packs ") + c.version + "\r\n" + c.head +
                          "Connection: close\r\n\r\n");
    const std::string response = Receive(fd.get(), 5s);
    EXPECT_EQ(StatusOf(response), c.status) << c.name << "\n" << response.substr(0, 200);
    if (c.status == 400) {
      EXPECT_TRUE(PeerClosed(fd.get(), 2s)) << c.name;
    }
  }
}

// The same guard on every loopback address the server may be told to listen on: a page
// elsewhere whose name was rebound to [::1] reads nothing either.
TEST(LoopbackServer, AnswersOnlyRequestsNamedForThisMachine) {
  const struct {
    const char* listen;
    bool v6;
  } servers[] = {{"127.0.0.1", false}, {"[::1]", true}};
  const struct {
    const char* host;  // the Host header, before its port
    int status;
  } hosts[] = {{"rebound.example", 403}, {"192.0.2.7", 403}, {"[::2]", 403},
               {"localhost", 200},       {"127.0.0.1", 200}, {"[::1]", 200}};
  for (const auto& listen : servers) {
    WebState state("bench");
    WebServer server(state);
    ASSERT_EQ(server.Start(listen.listen, 0), "") << listen.listen;
    for (const auto& host : hosts) {
      const UniqueFd fd = listen.v6 ? test::ConnectV6(server.port()) : Connect(server.port());
      ASSERT_GE(fd.get(), 0) << listen.listen;
      SendAll(fd.get(), "GET /api/packs HTTP/1.1\r\nHost: " + std::string(host.host) + ":" +
                            std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(StatusOf(Receive(fd.get(), 5s)), host.status)
          << "served on " << listen.listen << ", asked for " << host.host;
    }
  }
}

// [::] is every IPv6 interface: no loopback guard, any name the machine goes by.
TEST(Ipv6Server, ServesEveryHostOnEveryIpv6Interface) {
  WebState state("bench");
  WebServer server(state);
  ASSERT_EQ(server.Start("[::]", 0), "");
  const UniqueFd fd = test::ConnectV6(server.port());
  ASSERT_GE(fd.get(), 0);
  SendAll(fd.get(), "GET /api/packs HTTP/1.1\r\nHost: bench.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(Receive(fd.get(), 5s)), 200);
}

// Beside the packs, /metrics tells about the program itself, read at each scrape.
TEST_F(Served, TellsAboutItsOwnProcessAndBuild) {
  const std::string text = Request("GET", "/metrics");
  const auto value = [&](const std::string& name) -> std::optional<double> {
    const std::size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return std::nullopt;
    return std::stod(text.substr(at + name.size() + 2));
  };
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const std::optional<double> started = value("process_start_time_seconds");
  ASSERT_TRUE(started) << text;
  EXPECT_LE(*started, now + 1);
  EXPECT_GT(*started, now - 600) << "this test's process started minutes ago at most";
  EXPECT_GE(value("process_cpu_seconds_total").value_or(-1), 0);
  EXPECT_GT(value("process_resident_memory_bytes").value_or(0), 1 << 20);
  EXPECT_NE(text.find("\nvornel_build_info{version=\""), std::string::npos);
}

// What a client unpacks from a gzip answer.
std::string Gunzip(const std::string& packed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// The data paths answer in gzip to a client that takes it, and plainly to the rest.
TEST_F(Served, PacksItsDataForClientsThatTakeGzip) {
  state_->SetPacks({0x60, 0x61, 0x62});
  const struct {
    const char* accept;
    bool packed;
  } clients[] = {{"gzip", true},
                 {"br, GZIP;q=0.5", true},
                 {"*", true},
                 {"gzip;q=0", false},
                 {"identity", false},
                 {nullptr, false}};
  for (const auto& client : clients) {
    const std::string extra =
        client.accept ? "Accept-Encoding: " + std::string(client.accept) + "\r\n" : "";
    const std::string plain = BodyOf(Request("GET", "/api/packs"));
    const std::string response = test::Get(server_->port(), "/api/packs", "GET", extra);
    const std::string what = client.accept ? client.accept : "(none)";
    EXPECT_EQ(StatusOf(response), 200) << what;
    EXPECT_NE(response.find("Vary: Accept-Encoding"), std::string::npos) << what;
    const bool packed = response.find("Content-Encoding: gzip") != std::string::npos;
    EXPECT_EQ(packed, client.packed) << what;
    EXPECT_EQ(packed ? Gunzip(BodyOf(response)) : BodyOf(response), plain) << what;
  }
  const std::string metrics = test::Get(server_->port(), "/metrics", "GET",
                                        "Accept-Encoding: gzip\r\n");
  ASSERT_NE(metrics.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_TRUE(Gunzip(BodyOf(metrics)).starts_with("# HELP "));
}

// HEAD: the headers GET would send, without the body. (/api/packs: /metrics changes between
// two requests, with the process' own figures read at each.)
TEST_F(Served, AnswersHeadWithoutABody) {
  const std::string get = Request("GET", "/api/packs");
  const std::string head = Request("HEAD", "/api/packs");
  EXPECT_EQ(StatusOf(head), 200);
  EXPECT_EQ(BodyOf(head), "");
  const std::size_t at = get.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(head.find(get.substr(at, get.find("\r\n", at) - at)), std::string::npos) << head;
}

TEST_F(Served, RefusesAHugeHeadAndGoesOn) {
  const std::string response =
      Request("GET", "/metrics", "X-Big: " + std::string(20000, 'a') + "\r\n");
  // Refused as malformed or too large, or cut before the head was read.
  const int status = StatusOf(response);
  EXPECT_TRUE(response.empty() || status == 400 || status == 413 || status == 431)
      << response.substr(0, 200);
  EXPECT_EQ(StatusOf(Request("GET", "/metrics")), 200);
}

TEST(Server, CutsASlowSenderWhileServingOthers) {
  OwnServer own({.requestTimeoutMs = 1000});
  const UniqueFd slow = Connect(own.server.port());
  ASSERT_GE(slow.get(), 0);
  const std::string head = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n";
  const auto start = Clock::now();
  bool cut = false;
  // One byte every 100 ms: each read is quick, but the head never completes in time.
  for (std::size_t i = 0; i < head.size() && !cut; ++i) {
    cut = !SendAll(slow.get(), head.substr(i, 1)) || PeerClosed(slow.get(), 100ms);
    if (i == 3) {
      EXPECT_EQ(StatusOf(own.Request("GET", "/api/packs")), 200);
    }
  }
  if (!cut) cut = PeerClosed(slow.get(), 2s);
  EXPECT_TRUE(cut);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(Served, ServesOrCutsTwoHundredConnectionsAtOnceAndGoesOn) {
  std::vector<UniqueFd> fds;
  for (int i = 0; i < 200; ++i) fds.push_back(Connect(server_->port()));
  for (const UniqueFd& fd : fds) {
    if (fd.get() >= 0)
      SendAll(fd.get(), "GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
  int answered = 0;
  for (const UniqueFd& fd : fds) {
    if (fd.get() < 0) continue;
    const std::string response = Receive(fd.get(), 5s);
    if (StatusOf(response) == 200) {
      ++answered;
    } else {
      EXPECT_TRUE(response.empty()) << response.substr(0, 100);
    }
  }
  EXPECT_GT(answered, 100);
  EXPECT_EQ(StatusOf(Request("GET", "/metrics")), 200);
}

TEST_F(Served, StreamsTheStateThenEachChange) {
  state_->SetPacks({0x60});
  const UniqueFd fd = Connect(server_->port());
  SendAll(fd.get(), "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const std::string first = Receive(fd.get(), 5s, "\n\n");
  EXPECT_EQ(StatusOf(first), 200);
  EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(first.find("event: state\ndata: {"), std::string::npos) << first;
  BatteryStatus values;
  values.voltage = 1234;
  state_->Accepted(0x60, values, 1);
  const std::string next = Receive(fd.get(), 5s, "\n\n");
  EXPECT_NE(next.find("event: pack\ndata: {"), std::string::npos) << next;
  EXPECT_NE(next.find("\"raw\":[1234,"), std::string::npos) << next;
  EXPECT_EQ(server_->openStreams(), 1);
}

// The link's counters move with every request and reply; a page needs them once a second.
// A burst of changes reaches it as a few events, the last carrying the latest counts.
TEST(Server, StreamsTheLinkAtMostOnceASecondAndEndsOnTheLatest) {
  OwnServer own({});
  own.state.SetPacks({0x60});
  const UniqueFd fd = Connect(own.server.port());
  SendAll(fd.get(), "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_NE(Receive(fd.get(), 5s, "event: state").find("event: state"), std::string::npos);
  LinkView link;
  link.state = LinkState::kPolling;
  const auto start = Clock::now();
  for (int i = 1; i <= 150; ++i) {
    link.requests = static_cast<uint64_t>(i);
    own.state.SetLink(link);
    std::this_thread::sleep_for(10ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string got = Receive(fd.get(), 3s, "\"requests\":150");
  std::size_t events = 0;
  for (std::size_t at = got.find("event: link"); at != std::string::npos;
       at = got.find("event: link", at + 1)) {
    ++events;
  }
  EXPECT_GE(events, 1U);
  EXPECT_LE(events, static_cast<std::size_t>(seconds) + 2) << "over " << seconds << " s";
  EXPECT_NE(got.find("\"requests\":150"), std::string::npos) << got;
}

TEST(Server, RefusesStreamsBeyondItsLimitAndStopsWithStreamsOpen) {
  OwnServer own({.streams = 2});
  std::vector<UniqueFd> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(Connect(own.server.port()));
    SendAll(streams.back().get(), "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(StatusOf(Receive(streams.back().get(), 5s, "\n\n")), 200);
  }
  EXPECT_EQ(StatusOf(own.Request("GET", "/api/events")), 503);
  EXPECT_EQ(StatusOf(own.Request("GET", "/metrics")), 200);
  const auto start = Clock::now();
  own.server.Stop();
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_EQ(own.server.openStreams(), 0);
}

TEST_F(Served, RefusesAnAddressItCannotListenOn) {
  WebServer other(*state_);
  const std::string why = other.Start("127.0.0.1", server_->port());
  EXPECT_NE(why.find("Address already in use"), std::string::npos) << why;
}

}  // namespace
}  // namespace vornel::web
