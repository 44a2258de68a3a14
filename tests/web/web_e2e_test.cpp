// vornel-cli --http against the simulated pack, seen by the programs that will look at it:
// a real Prometheus, promtool and a headless Chromium.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/battery_status.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/web/headless_browser.h"
#include "tests/web/http_client.h"
#include "web/web_server.h"
#include "web/web_state.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;
using web::WebServer;
using web::WebState;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 15s;

class ServedPack : public testing::Test {
 protected:
  ServedPack() { setenv("VORNEL_ANNOUNCE_DIR", (dir_ / "announce").c_str(), 1); }
  ~ServedPack() override {
    for (auto* child : {cli_.get(), sim_.get()}) {
      if (child == nullptr) continue;
      child->Signal(SIGTERM);
      child->Wait(kLimit);
    }
  }

  // The simulated pack 60 with a fixed voltage of 12.05 V, then vornel-cli serving it.
  void Start(std::vector<std::string> simExtra = {}, std::vector<std::string> cliExtra = {}) {
    std::vector<std::string> args = {VORNEL_SIM_PATH, "--announce-dir", dir_ / "announce",
                                     "--voltage", "1205"};
    args.insert(args.end(), simExtra.begin(), simExtra.end());
    sim_ = std::make_unique<ChildProcess>(args);
    const std::optional<std::string> line = sim_->FirstLine(kLimit);
    ASSERT_TRUE(line) << sim_->err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(\(listed as (\w+)\))"))) << *line;
    std::vector<std::string> cli = {VORNEL_CLI_PATH, "--port", m[1], "--http", "0", "--node",
                                    "bench1"};
    cli.insert(cli.end(), cliExtra.begin(), cliExtra.end());
    cli_ = std::make_unique<ChildProcess>(cli);
    const std::regex serving(R"(serving http://127\.0\.0\.1:(\d+)/)");
    const auto until = Clock::now() + kLimit;
    while (Clock::now() < until && !cli_->Exited()) {
      cli_->Collect();
      if (std::regex_search(cli_->err(), m, serving)) {
        port_ = std::stoi(m[1]);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "vornel-cli does not serve: " << cli_->err();
  }

  // Waits until /metrics holds the text.
  std::string MetricsWith(const std::string& text) {
    std::string body;
    const auto until = Clock::now() + kLimit;
    while (Clock::now() < until) {
      body = BodyOf(Get(port_, "/metrics"));
      if (body.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return body;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> sim_;
  std::unique_ptr<ChildProcess> cli_;
  int port_ = 0;
};

TEST_F(ServedPack, PassesPromtoolsCheck) {
  Start();
  const std::string body = MetricsWith("vornel_pack_voltage_volts{node=\"bench1\",id=\"60\"} 12.05");
  ASSERT_NE(body.find("12.05"), std::string::npos) << body;
  // The energy counters come with the values.
  EXPECT_NE(body.find("vornel_pack_charged_joules_total{node=\"bench1\",id=\"60\"} "),
            std::string::npos);
  std::ofstream(dir_ / "metrics.txt") << body;
  ChildProcess promtool({"/bin/sh", "-c", "promtool check metrics < " + (dir_ / "metrics.txt")});
  EXPECT_EQ(promtool.Wait(kLimit), 0) << promtool.out() << promtool.err();
  EXPECT_EQ(promtool.out() + promtool.err(), "");
}

// The other outlets' counters come from the outlets vornel-cli runs.
TEST_F(ServedPack, CountsWhatTheHistoryRecorded) {
  Start({}, {"--record=" + (dir_ / "history.sqlite")});
  const std::string name = "vornel_history_samples_recorded_total{node=\"bench1\"} ";
  std::string body;
  const auto until = Clock::now() + kLimit;
  long recorded = 0;
  while (Clock::now() < until && recorded == 0) {
    body = MetricsWith(name);
    if (const std::size_t at = body.find(name); at != std::string::npos) {
      recorded = std::stol(body.substr(at + name.size()));
    }
    if (recorded == 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(recorded, 0) << body;
  EXPECT_EQ(body.find("vornel_mqtt_messages_sent_total"), std::string::npos);  // no --mqtt
}

TEST_F(ServedPack, IsScrapedByPrometheus) {
  Start();
  const int promPort = FreePort();
  std::ofstream(dir_ / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n"
         "scrape_configs:\n  - job_name: vornel\n    static_configs:\n"
         "      - targets: ['127.0.0.1:"
      << port_ << "']\n";
  ChildProcess prometheus({"/usr/bin/prometheus", "--config.file=" + (dir_ / "prometheus.yml"),
                           "--storage.tsdb.path=" + (dir_ / "tsdb"),
                           "--web.listen-address=127.0.0.1:" + std::to_string(promPort)});
  std::string answer;
  const auto until = Clock::now() + 20s;
  bool found = false;
  while (!found && Clock::now() < until && !prometheus.Exited()) {
    answer = BodyOf(Get(promPort, "/api/v1/query?query=vornel_pack_voltage_volts%7Bid%3D%2260%22%7D"));
    const nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
    found = j.is_object() && j.value("status", "") == "success" &&
            !j["data"]["result"].empty() && j["data"]["result"][0]["value"][1] == "12.05" &&
            j["data"]["result"][0]["metric"]["node"] == "bench1";
    if (!found) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(found) << answer << prometheus.err().substr(0, 2000);
  prometheus.Signal(SIGTERM);
  prometheus.Wait(kLimit);
}

TEST_F(ServedPack, ShowsItsValuesInABrowserAndDrawsItStaleOnceSilent) {
  // The pack answers for about two seconds, then falls silent.
  Start({"--silence-after", "2.5"});
  HeadlessBrowser browser(dir_ / "profile");
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(port_) + "/?lang=ko"));
  const std::string pack = "document.querySelector('.pack[data-id=\"60\"]')";
  EXPECT_TRUE(browser.WaitFor(pack + "?.querySelector('[data-key=\"voltage\"]')?.textContent === '12.05' && !" +
                                  pack + ".classList.contains('stale')",
                              10s))
      << browser.Evaluate("document.body.innerText").value_or("").dump();
  // The window's captions and units, and every word of the page in the same language.
  EXPECT_EQ(browser.Evaluate("document.documentElement.lang"), "ko");
  EXPECT_EQ(browser.Evaluate(pack + ".querySelector('tr td').textContent"), "전압");
  EXPECT_EQ(browser.Evaluate(pack + ".querySelector('tr td.u').textContent"), "[V]");
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('.pack .alarms li').length"), 7);
  EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"), "폴링 중");
  EXPECT_EQ(browser.Evaluate("document.querySelector('#counters dt').textContent"), "요청");
  // The state word as the window shows it: hex without leading zeros, before "Hexa".
  EXPECT_EQ(browser.Evaluate(pack + ".querySelector('[data-key=\"stateWord\"]').textContent"), "0");
  // A 24-hour clock of the last reply.
  EXPECT_TRUE(browser.Evaluate("/^\\d\\d:\\d\\d:\\d\\d$/.test(" + pack +
                               ".querySelector('.badge').textContent)") == true)
      << browser.Evaluate(pack + ".querySelector('.badge').textContent").value_or("").dump();
  // The graph's canvas as large as its box, in device pixels.
  EXPECT_EQ(browser.Evaluate("(() => { const c = " + pack + ".querySelector('canvas'); return c.width === Math.round(c.clientWidth * devicePixelRatio); })()"), true);
  // Silent: drawn stale without a reload, the time of its last reply kept beside the word.
  EXPECT_TRUE(browser.WaitFor(pack + ".classList.contains('stale')", 10s))
      << browser.Evaluate(pack + ".outerHTML").value_or("").dump();
  EXPECT_TRUE(browser.Evaluate("/^응답 없음 · \\d\\d:\\d\\d:\\d\\d$/.test(" + pack +
                               ".querySelector('.badge').textContent)") == true)
      << browser.Evaluate(pack + ".querySelector('.badge').textContent").value_or("").dump();
}

// A browser that prefers English (headless Chromium does) gets the page in English alone.
TEST_F(ServedPack, SpeaksEnglishToABrowserThatPrefersIt) {
  Start();
  HeadlessBrowser browser(dir_ / "profile");
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(port_) + "/"));
  const std::string pack = "document.querySelector('.pack[data-id=\"60\"]')";
  ASSERT_TRUE(browser.WaitFor(pack + " && !" + pack + ".classList.contains('stale')", 10s))
      << browser.Evaluate("document.body.innerText").value_or("").dump();
  EXPECT_EQ(browser.Evaluate("document.documentElement.lang"), "en");
  EXPECT_EQ(browser.Evaluate(pack + ".querySelector('tr td').textContent"), "Voltage");
  EXPECT_EQ(browser.Evaluate("document.getElementById('state').textContent"), "polling");
  EXPECT_EQ(browser.Evaluate(pack + ".querySelector('.alarms li').textContent"), "Over-voltage");
  EXPECT_EQ(browser.Evaluate("/[\\uAC00-\\uD7A3]/.test(document.body.innerText)"), false)
      << "Hangul on the English page: "
      << browser.Evaluate("document.body.innerText").value_or("").dump();
}

// With a rack, what needs a look comes first: packs in alarm, then silent ones, then the
// rest, each in ID order, with their counts above.
TEST(PageInABrowser, PutsPacksInAlarmAndSilentPacksFirst) {
  TempDir dir;
  WebState state("rack");
  state.SetPacks({0x60, 0x61, 0x62, 0x63});
  BatteryStatus well;
  well.voltage = 5000;
  BatteryStatus alarmed = well;
  alarmed.stateWord = 0x0001;  // over-voltage
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  state.Accepted(0x60, well, now);
  state.Accepted(0x61, well, now);
  state.Accepted(0x63, alarmed, now);
  WebServer server(state);
  ASSERT_EQ(server.Start("127.0.0.1", 0), "");
  HeadlessBrowser browser(dir / "profile");
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(server.port()) + "/?lang=en"));
  const std::string order =
      "[...document.querySelectorAll('#packs .pack')].map((p) => p.dataset.id).join(' ')";
  EXPECT_TRUE(browser.WaitFor(order + " === '63 62 60 61'", 10s))
      << browser.Evaluate(order).value_or("").dump();
  EXPECT_EQ(browser.Evaluate("document.getElementById('summary').textContent"),
            "1 in alarm · 1 silent · 4 packs");
}

// With every stream taken, a page says so and shows the state by itself once one frees; with
// the monitor gone, it says that, and comes back with it: no reload in either case.
TEST(PageInABrowser, ReconnectsByItselfAndSaysWhyItWaits) {
  TempDir dir;
  WebState state("bench-r");
  WebServer server(state, {.streams = 1, .heartbeat = 200ms});
  ASSERT_EQ(server.Start("127.0.0.1", 0), "");
  const int port = server.port();
  UniqueFd holder = Connect(port);
  ASSERT_GE(holder.get(), 0);
  SendAll(holder.get(), "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_NE(Receive(holder.get(), 5s, "event: state").find("event: state"), std::string::npos);

  HeadlessBrowser browser(dir / "profile");
  ASSERT_TRUE(browser.Open("http://127.0.0.1:" + std::to_string(port) + "/?lang=ko"));
  const std::string banner = "document.getElementById('offline')";
  const auto page = [&] { return browser.Evaluate("document.body.innerText").value_or("").dump(); };
  EXPECT_TRUE(browser.WaitFor("!" + banner + ".hidden && " + banner +
                                  ".textContent.includes('열린 페이지가 너무 많습니다')",
                              10s))
      << page();
  holder.Reset();
  EXPECT_TRUE(browser.WaitFor(
      banner + ".hidden && document.getElementById('node').textContent === 'bench-r'", 10s))
      << page();

  server.Stop();
  EXPECT_TRUE(browser.WaitFor("!" + banner + ".hidden && " + banner +
                                  ".textContent.includes('모니터가 응답하지 않습니다')",
                              10s))
      << page();
  ASSERT_EQ(server.Start("127.0.0.1", port), "");
  EXPECT_TRUE(browser.WaitFor(banner + ".hidden", 10s)) << page();
}

// The requests counter of /metrics, or -1.
long Requests(const std::string& metrics) {
  const std::string key = "vornel_link_requests_total{node=\"bench1\"} ";
  const std::size_t at = metrics.find(key);
  return at == std::string::npos ? -1 : std::stol(metrics.substr(at + key.size()));
}

TEST_F(ServedPack, KeepsPollingWhileClientsHang) {
  Start();
  ASSERT_NE(MetricsWith("vornel_pack_up{node=\"bench1\",id=\"60\"} 1").find("} 1"),
            std::string::npos);
  // Idle connections and one that sends a byte now and then hold workers.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(Connect(port_));
  const UniqueFd slow = Connect(port_);
  const long before = Requests(BodyOf(Get(port_, "/metrics")));
  for (const char c : std::string("GET /")) {
    SendAll(slow.get(), std::string(1, c));
    std::this_thread::sleep_for(300ms);
  }
  const long after = Requests(BodyOf(Get(port_, "/metrics")));
  EXPECT_GE(after - before, 2) << before << " " << after;  // 1.5 s of 500 ms polls
  EXPECT_FALSE(cli_->Exited()) << cli_->err();
}

}  // namespace
}  // namespace vornel::test
