// The live counter as the monitor drives it: per pack, broken by a silence, restarted by a
// closed port, its gap limit following how often each pack answers: the poll period and the
// packs polled until its own period is measured.
#include "outlets/energy_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "monitor/monitor.h"

namespace vornel {
namespace {

class NoLoop : public LoopHooks {
 public:
  void Watch(int, std::function<void()>) override {}
  void Unwatch(int) override {}
  void SetTimer(const void*, std::chrono::nanoseconds, bool, std::function<void()>) override {}
  void KillTimer(const void*) override {}
};

class EnergySinkTest : public testing::Test {
 protected:
  void Reply(uint8_t id, int64_t ms, int16_t current) {
    BatteryStatus s;
    s.voltage = 5000;
    s.current = current;
    MonitorEvent e = Event(MonitorEventKind::kReplyAccepted, id, ms);
    e.values = &s;
    sink_.OnMonitorEvent(monitor_, e);
  }
  void Tell(MonitorEventKind kind, uint8_t id, int64_t ms) {
    sink_.OnMonitorEvent(monitor_, Event(kind, id, ms));
  }
  MonitorEvent Event(MonitorEventKind kind, uint8_t id, int64_t ms) {
    MonitorEvent e;
    e.kind = kind;
    e.id = id;
    e.when.mono = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) +
                  std::chrono::milliseconds(ms);
    return e;
  }

  NoLoop loop_;
  Monitor monitor_{loop_};
  EnergySink sink_;
};

TEST_F(EnergySinkTest, CountsEachPackApartAndLeavesSilencesAndClosedPortsOut) {
  monitor_.SetIds({0x60, 0x61});  // each answers once a second: gaps up to 4 s are bridged
  Reply(0x60, 0, -3600);
  Reply(0x61, 500, 3600);
  Reply(0x60, 1000, -3600);
  Reply(0x61, 1500, 3600);
  Reply(0x60, 4000, -3600);  // 3 s: bridged
  Tell(MonitorEventKind::kPackSilent, 0x61, 3500);
  Reply(0x61, 4500, 3600);  // after a silence: 3 s unmeasured
  Tell(MonitorEventKind::kClosed, 0, 5000);
  Reply(0x60, 60'000, -3600);  // a new opening: nothing between
  Reply(0x60, 61'000, -3600);

  const energy::EnergyTotals a = sink_.totals(0x60);
  EXPECT_NEAR(a.dischargeAh, 36.0 * 5 / 3600, 1e-12);
  EXPECT_NEAR(a.dischargeWh, 50 * 36.0 * 5 / 3600, 1e-9);
  EXPECT_EQ(a.chargeAh, 0);
  EXPECT_EQ(a.measuredMs, 5000);
  EXPECT_EQ(a.unmeasuredMs, 0);
  const energy::EnergyTotals b = sink_.totals(0x61);
  EXPECT_NEAR(b.chargeAh, 36.0 * 1 / 3600, 1e-12);
  EXPECT_EQ(b.unmeasuredMs, 3000);
  EXPECT_EQ(sink_.totals(0x62).measuredMs, 0);
  EXPECT_EQ(sink_.Report(),
            "energy 60: charged 0.0000 Ah 0.000 Wh, discharged 0.0500 Ah 2.500 Wh, "
            "unmeasured 0.0 s\n"
            "energy 61: charged 0.0100 Ah 0.500 Wh, discharged 0.0000 Ah 0.000 Wh, "
            "unmeasured 3.0 s\n");
}

TEST_F(EnergySinkTest, OnePackPolledBridgesOnlyTwoSeconds) {
  Reply(0x60, 0, -3600);
  Reply(0x60, 2000, -3600);
  Reply(0x60, 4500, -3600);
  EXPECT_EQ(sink_.totals(0x60).measuredMs, 2000);
  EXPECT_EQ(sink_.totals(0x60).unmeasuredMs, 2500);
}

// Whatever the period and however many packs share it, a gap just inside four of a pack's
// refresh periods is counted and one just past it is not.
TEST(EnergySinkGapLimit, FollowsThePeriodAndThePacksPolled) {
  const struct {
    const char* name;
    long periodMs;
    int packs;
    bool bus;
    long refreshMs;  // how often each pack is then expected to answer
  } rows[] = {
      {"one pack, default period", 500, 1, false, 500},
      {"one pack every 2 s", 2000, 1, false, 2000},
      {"one pack every 5 s", 5000, 1, false, 5000},
      {"two packs in turn", 500, 2, false, 1000},
      {"eight packs in turn every 2 s", 2000, 8, false, 16000},
      {"eight packs on a bus: each every period", 500, 8, true, 500},
      {"eight packs on a bus every 2 s", 2000, 8, true, 2000},
  };
  for (const auto& row : rows) {
    for (const long edge : {-1L, +1L}) {
      NoLoop loop;
      Monitor monitor(loop);
      monitor.SetPeriod(std::chrono::milliseconds(row.periodMs));
      std::vector<uint8_t> ids;
      for (int i = 0; i < row.packs; ++i) ids.push_back(static_cast<uint8_t>(0x60 + i));
      monitor.SetIds(ids);
      if (row.bus) monitor.SetBusTiming(BusTiming::ForRate(115200));
      ASSERT_EQ(monitor.RefreshPeriod(0x60).count(), row.refreshMs) << row.name;

      EnergySink sink;
      BatteryStatus s;
      s.voltage = 5000;
      s.current = -3600;
      const long gap = energy::kBridgedPeriods * row.refreshMs + edge;
      for (const long ms : {0L, gap}) {
        MonitorEvent e;
        e.kind = MonitorEventKind::kReplyAccepted;
        e.id = 0x60;
        e.values = &s;
        e.when.mono = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) +
                      std::chrono::milliseconds(ms);
        sink.OnMonitorEvent(monitor, e);
      }
      const energy::EnergyTotals t = sink.totals(0x60);
      EXPECT_EQ(t.measuredMs, edge < 0 ? gap : 0) << row.name << " gap " << gap;
      EXPECT_EQ(t.unmeasuredMs, edge < 0 ? 0 : gap) << row.name << " gap " << gap;
    }
  }
}

}  // namespace
}  // namespace vornel
