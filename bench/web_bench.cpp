// The web server under load, in this process, on 127.0.0.1.
//
// Scrapes: clients on keep-alive connections fetch /metrics of a 32-pack rack as fast as
// they can, for a few seconds. Reported: scrapes per second of wall time, and per second
// of the server's own CPU (the process's CPU minus the clients' threads), i.e. what one
// core of the server would give. Once with the state still (the text is made once per
// change) and once with a reply stored before every scrape (made every time).
//
// Page clients: 20 event streams open while a feeder plays the poll cycle (one pack's
// reply and the link counters every 500 ms); reported: the server's CPU in % of a core.
//
// Usage: web_bench [SECONDS]   (default 5)
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/poll_settings.h"
#include "tests/web/http_client.h"
#include "web/web_server.h"
#include "web/web_state.h"

namespace {

using namespace vornel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPacks = 32;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

BatteryStatus Values(int i) {
  BatteryStatus s;
  s.voltage = static_cast<uint16_t>(5000 + i);
  s.current = static_cast<int16_t>(-100 - i);
  s.soc = 80;
  s.soh = 97;
  s.temperature = 251;
  s.stateWord = static_cast<uint16_t>(i & 0x7F);
  s.chargeMinutes = 30;
  s.dischargeMinutes = 120;
  s.remainCapacity = 5000;
  s.remainEnergy = 6000;
  return s;
}

void Fill(web::WebState& state) {
  std::vector<uint8_t> ids;
  for (int i = 0; i < kPacks; ++i) ids.push_back(static_cast<uint8_t>(0x60 + i));
  state.SetPacks(ids);
  for (int i = 0; i < kPacks; ++i) state.Accepted(ids[i], Values(i), 1700000000000 + i);
  web::LinkView link;
  link.port = "SIM1";
  link.state = LinkState::kPolling;
  link.requests = 1000;
  link.accepted = 990;
  state.SetLink(link);
}

// One keep-alive connection scraping until the deadline; returns the scrapes.
long Scrape(int port, Clock::time_point until, web::WebState* changing, double& cpu) {
  const UniqueFd fd = test::Connect(port);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n";
  long scrapes = 0;
  std::string buffer;
  int i = 0;
  while (Clock::now() < until) {
    if (changing != nullptr) {
      ++i;
      changing->Accepted(0x60, Values(i), 1700000000000 + i);
    }
    if (!test::SendAll(fd.get(), request)) break;
    // Read one whole response: the head, then Content-Length bytes.
    buffer.clear();
    std::size_t need = std::string::npos;
    char chunk[65536];
    while (need == std::string::npos || buffer.size() < need) {
      const ssize_t n = read(fd.get(), chunk, sizeof chunk);
      if (n <= 0) return scrapes;
      buffer.append(chunk, static_cast<std::size_t>(n));
      const std::size_t head = buffer.find("\r\n\r\n");
      if (need == std::string::npos && head != std::string::npos) {
        const std::size_t at = buffer.find("Content-Length: ");
        need = head + 4 + std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
      }
    }
    ++scrapes;
  }
  cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  return scrapes;
}

void Scrapes(double seconds, bool changing, int clients) {
  web::WebState state("bench");
  Fill(state);
  web::WebServer server(state);
  if (const std::string error = server.Start("127.0.0.1", 0); !error.empty()) {
    std::fprintf(stderr, "web_bench: %s\n", error.c_str());
    std::exit(1);
  }
  const std::string sample = test::BodyOf(test::Get(server.port(), "/metrics"));
  std::vector<std::thread> threads;
  std::vector<long> counts(clients);
  std::vector<double> cpus(clients);
  const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      counts[c] = Scrape(server.port(), until, changing ? &state : nullptr, cpus[c]);
    });
  }
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double clientCpu = 0;
  long total = 0;
  for (int c = 0; c < clients; ++c) {
    clientCpu += cpus[c];
    total += counts[c];
  }
  const double serverCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - clientCpu;
  std::printf("/metrics, %d packs (%zu bytes), %s, %d connection%s: %.0f scrapes/s wall, "
              "%.0f scrapes per server CPU second\n",
              kPacks, sample.size(), changing ? "new values before every scrape" : "state still",
              clients, clients == 1 ? "" : "s", static_cast<double>(total) / wall,
              static_cast<double>(total) / serverCpu);
}

void PageClients(double seconds, int clients) {
  web::WebState state("bench");
  Fill(state);
  web::WebServer server(state);
  if (const std::string error = server.Start("127.0.0.1", 0); !error.empty()) {
    std::fprintf(stderr, "web_bench: %s\n", error.c_str());
    std::exit(1);
  }
  std::atomic<bool> done{false};
  std::atomic<long> bytes{0};
  std::vector<double> cpus(clients);
  std::vector<std::thread> readers;
  for (int c = 0; c < clients; ++c) {
    readers.emplace_back([&, c] {
      const UniqueFd fd = test::Connect(server.port());
      test::SendAll(fd.get(), "GET /api/events HTTP/1.1\r\nHost: b\r\n\r\n");
      while (!done) {
        const std::string got = test::Receive(fd.get(), 100ms);
        bytes += static_cast<long>(got.size());
      }
      cpus[c] = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
  }
  std::this_thread::sleep_for(500ms);  // the streams have their first state
  const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double feederBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  web::LinkView link;
  link.state = LinkState::kPolling;
  for (int tick = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++tick) {
    std::this_thread::sleep_until(start + tick * kPollPeriod);
    link.requests = static_cast<uint64_t>(tick);
    link.accepted = static_cast<uint64_t>(tick);
    state.SetLink(link);
    state.Accepted(static_cast<uint8_t>(0x60 + tick % kPacks), Values(tick), 1700000000000 + tick);
  }
  const double feederCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - feederBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  for (std::thread& t : readers) t.join();
  double readerCpu = 0;
  for (const double cpu : cpus) readerCpu += cpu;
  // The readers' CPU before the start is counted in theirs but not in cpuBefore's share;
  // it is small (one state each) and only makes the server's figure larger.
  const double serverCpu =
      std::max(0.0, CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - feederCpu - readerCpu);
  std::printf("%d page clients, a reply every %lld ms for %.0f s: server %.2f%% of a core, "
              "%.0f bytes/s to each\n",
              clients, static_cast<long long>(kPollPeriod.count()), wall,
              100.0 * serverCpu / wall, static_cast<double>(bytes.load()) / wall / clients);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  Scrapes(seconds, false, 1);
  Scrapes(seconds, false, 4);
  Scrapes(seconds, true, 1);
  PageClients(seconds * 2, 20);
  return 0;
}
