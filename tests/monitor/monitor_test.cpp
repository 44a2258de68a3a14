// The monitoring core on a real pseudo-terminal, driven by a small poll() loop of the test's
// own: what it tells its sinks, in which order, through the port's whole life.
#include "monitor/monitor.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim_announce.h"
#include "protocol/frame.h"
#include "tests/support/frames.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;
using Kind = MonitorEventKind;

// The owner's loop: poll() on what the monitor asked to watch.
class TestLoop : public LoopHooks {
 public:
  void Watch(int fd, std::function<void()> ready) override { watched_[fd] = std::move(ready); }
  void Unwatch(int fd) override { watched_.erase(fd); }
  // The monitor's clocks are not run: the tests tick it by hand, at the moments they name.
  void SetTimer(const void*, std::chrono::nanoseconds, bool, std::function<void()>) override {}
  void KillTimer(const void*) override {}

  // Turns until done() holds or the limit passes; the result of done().
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::vector<pollfd> fds;
      for (const auto& [fd, ready] : watched_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (const pollfd& p : fds) {
        const auto it = watched_.find(p.fd);
        if (p.revents != 0 && it != watched_.end()) {
          const std::function<void()> ready = it->second;
          ready();
        }
      }
    }
    return true;
  }

 private:
  std::map<int, std::function<void()>> watched_;
};

class Recording : public MonitorSink {
 public:
  void OnMonitorEvent(const Monitor&, const MonitorEvent& event) override {
    // Requests and frame ends come with every poll; the rest is the story.
    if (event.kind != Kind::kRequestSent && event.kind != Kind::kFrameEnd) {
      kinds.push_back(event.kind);
      texts.push_back(event.text);
    }
    if (event.kind == Kind::kReplyAccepted) last = *event.values;
  }
  bool Saw(Kind kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }

  std::vector<Kind> kinds;
  std::vector<std::string> texts;
  BatteryStatus last;
};

class MonitorOnPty : public ::testing::Test {
 protected:
  MonitorOnPty() {
    sources.announceDir = dir.path();
    sources.sysfsRoot = dir / "no-sysfs";
  }

  std::unique_ptr<Monitor> Make(bool reconnect = true) {
    auto monitor = std::make_unique<Monitor>(loop, MonitorConfig{"test", reconnect, sources});
    monitor->AddSink(&seen);
    return monitor;
  }

  // Reads one request for the pack from its side of the line and answers it.
  void Answer(test::PtyPair& pty, uint8_t id, const BatteryStatus& status) {
    const std::vector<uint8_t> request = pty.Read(kStatusRequestSize);
    const StatusRequest expected = BuildStatusRequest(id);
    ASSERT_EQ(request, std::vector<uint8_t>(expected.begin(), expected.end()));
    ASSERT_TRUE(pty.Write(test::Reply(id, status)));
  }

  test::TempDir dir;
  PortSources sources;
  TestLoop loop;
  Recording seen;
};

TEST_F(MonitorOnPty, AnOpeningPollsTellsTheReplyAndCountsFromZeroAtEveryOpen) {
  test::PtyPair pty;
  auto monitor = Make();
  monitor->SetPort(pty.slavePath());
  monitor->SetIds({0x61});
  ASSERT_TRUE(monitor->Open());
  monitor->SetPolling(true);
  EXPECT_EQ(monitor->state(), LinkState::kPolling);

  BatteryStatus status;
  status.voltage = 1205;
  monitor->PollTick();
  Answer(pty, 0x61, status);
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kReplyAccepted); }));
  EXPECT_EQ(seen.last, status);
  EXPECT_EQ(monitor->stats().requests(), 1);
  EXPECT_EQ(monitor->stats().accepted(), 1);
  EXPECT_EQ(monitor->Status().accepted, 1U);

  monitor->Close();
  EXPECT_EQ(monitor->state(), LinkState::kClosed);
  EXPECT_FALSE(monitor->polling());
  // The let-go object holds the port until its reader has said goodbye.
  ASSERT_TRUE(loop.RunUntil([&] { return monitor->PendingReleases() == 0; }));
  ASSERT_TRUE(monitor->Open());
  EXPECT_EQ(monitor->stats().accepted(), 0) << "the counters are the opening's own";
  EXPECT_EQ(monitor->Status().accepted, 0U);
  EXPECT_FALSE(monitor->Status().sinceAccepted);
  EXPECT_EQ(seen.kinds,
            (std::vector<Kind>{Kind::kOpened, Kind::kReplyAccepted, Kind::kClosed, Kind::kOpened}));
}

TEST_F(MonitorOnPty, AFailedOpeningSaysWhyAndLeavesNothingOpen) {
  auto monitor = Make();
  monitor->SetPort(dir / "no-such-tty");
  EXPECT_FALSE(monitor->Open());
  EXPECT_FALSE(monitor->engaged());
  EXPECT_EQ(monitor->state(), LinkState::kClosed);
  ASSERT_EQ(seen.kinds, std::vector<Kind>{Kind::kOpenFailed});
  // The system's words, then what they mean here.
  EXPECT_NE(seen.texts[0].find("No such file or directory: "), std::string::npos) << seen.texts[0];
  EXPECT_NE(monitor->Status().problem, "");
}

TEST_F(MonitorOnPty, ASilentPackFallsToZeroOnceAndIsBackWithItsNextReply) {
  test::PtyPair pty;
  auto monitor = Make();
  monitor->SetPort(pty.slavePath());
  ASSERT_TRUE(monitor->Open());
  monitor->SetPolling(true);
  BatteryStatus status;
  status.soc = 50;
  monitor->PollTick();
  Answer(pty, 0x60, status);
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kReplyAccepted); }));
  for (int tick = 0; tick < 30; ++tick) monitor->StaleTick();
  EXPECT_EQ(monitor->batteryStatus(), BatteryStatus{});
  monitor->PollTick();
  Answer(pty, 0x60, status);
  ASSERT_TRUE(loop.RunUntil([&] { return seen.kinds.size() >= 5; }));
  EXPECT_EQ(seen.kinds, (std::vector<Kind>{Kind::kOpened, Kind::kReplyAccepted, Kind::kPackSilent,
                                           Kind::kPackBack, Kind::kReplyAccepted}));
  EXPECT_EQ(monitor->stats().silences(), 1);
}

TEST_F(MonitorOnPty, ALostPortIsWaitedForAndOpenedAgainWhenItIsBack) {
  auto pty = std::make_unique<test::PtyPair>();
  ASSERT_EQ(Announce(dir.path(), pty->slavePath(), "SIMQ"), "SIMQ");
  auto monitor = Make();
  monitor->SetPort("SIMQ");
  ASSERT_TRUE(monitor->Open());
  monitor->SetPolling(true);

  pty->CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kWaiting); }));
  EXPECT_EQ(monitor->state(), LinkState::kReconnecting);
  EXPECT_TRUE(monitor->engaged());
  monitor->PollTick();  // nothing to write to: no request, no failure
  EXPECT_EQ(monitor->stats().requests(), 0);

  Withdraw(dir.path(), "SIMQ");
  pty = std::make_unique<test::PtyPair>();
  ASSERT_EQ(Announce(dir.path(), pty->slavePath(), "SIMQ"), "SIMQ");
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kPortBack); }));
  EXPECT_EQ(monitor->state(), LinkState::kPolling) << "polling goes on by itself";
  monitor->PollTick();
  EXPECT_EQ(pty->Read(kStatusRequestSize).size(), kStatusRequestSize);
  EXPECT_EQ(seen.kinds,
            (std::vector<Kind>{Kind::kOpened, Kind::kPortLost, Kind::kWaiting, Kind::kPortBack}));
  EXPECT_EQ(seen.texts[3], "SIMQ");
}

TEST_F(MonitorOnPty, WithoutReconnectingALostPortStaysLostUntilClosed) {
  test::PtyPair pty;
  auto monitor = Make(false);
  monitor->SetPort(pty.slavePath());
  ASSERT_TRUE(monitor->Open());
  pty.CloseMaster();
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kPortLost); }));
  EXPECT_EQ(monitor->state(), LinkState::kLost);
  EXPECT_FALSE(monitor->IsWaiting());
  monitor->Close();
  EXPECT_EQ(monitor->state(), LinkState::kClosed);
  EXPECT_EQ(seen.kinds, (std::vector<Kind>{Kind::kOpened, Kind::kPortLost, Kind::kClosed}));
}

TEST_F(MonitorOnPty, APortNotThereYetIsWaitedForAndCloseEndsTheWait) {
  test::PtyPair pty;
  auto monitor = Make();
  monitor->SetPort("SIMW");
  ASSERT_TRUE(monitor->OpenOrWait());
  EXPECT_EQ(monitor->state(), LinkState::kWaiting);
  EXPECT_EQ(seen.kinds, std::vector<Kind>{Kind::kWaiting});

  ASSERT_EQ(Announce(dir.path(), pty.slavePath(), "SIMW"), "SIMW");
  ASSERT_TRUE(loop.RunUntil([&] { return seen.Saw(Kind::kOpened); }));
  EXPECT_EQ(monitor->state(), LinkState::kOpen);

  monitor->Close();
  seen.kinds.clear();
  Withdraw(dir.path(), "SIMW");
  ASSERT_TRUE(monitor->OpenOrWait());
  monitor->Close();
  EXPECT_FALSE(monitor->IsWaiting());
  ASSERT_EQ(Announce(dir.path(), pty.slavePath(), "SIMW"), "SIMW");
  loop.RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(seen.kinds, (std::vector<Kind>{Kind::kWaiting, Kind::kClosed}));
  EXPECT_FALSE(monitor->IsOpen());
}

}  // namespace
}  // namespace vornel

namespace vornel {
namespace {

// A slower poll must not show zeros between two replies: one pack falls silent after three
// of its periods, never sooner than about two seconds (ten ticks of 200 ms).
TEST(MonitorStaleness, OnePackFallsSilentAfterThreeOfItsPeriodsAtTheEarliestAfterTwoSeconds) {
  const struct {
    long periodMs;
    int silentAtTick;
  } rows[] = {{500, 10}, {1000, 15}, {2000, 30}, {5000, 75}};
  for (const auto& row : rows) {
    TestLoop loop;
    Monitor monitor(loop);
    Recording seen;
    monitor.AddSink(&seen);
    monitor.SetPeriod(std::chrono::milliseconds(row.periodMs));
    int silentAt = 0;
    for (int tick = 1; tick <= 2 * row.silentAtTick && silentAt == 0; ++tick) {
      monitor.StaleTick();
      if (seen.Saw(Kind::kPackSilent)) silentAt = tick;
    }
    // From start-up the count already stands at one tick.
    EXPECT_EQ(silentAt, row.silentAtTick - 1) << "period " << row.periodMs << " ms";
  }
}

}  // namespace
}  // namespace vornel
