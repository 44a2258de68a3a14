// A simulated pack held at a known current, recorded by vornel-cli: vornel-history's report
// counts what flowed and catches the pack's own count being off.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;

TEST(EnergyEndToEnd, TheReportCountsWhatFlowedAndFindsThePacksError) {
  TempDir dir;
  const std::string history = dir / "history.sqlite";
  // 300 A out for 5 s, a pack that counts 10 % too much; --speed 1 keeps its clock ours.
  ChildProcess sim({VORNEL_SIM_PATH, "--no-announce", "--seed", "7", "--speed", "1", "--current",
                    "-30000", "--capacity-error", "10"});
  const std::optional<std::string> line = sim.FirstLine(kLimit);
  ASSERT_TRUE(line) << sim.err();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(on (/dev/pts/\d+))"))) << *line;

  ChildProcess cli({VORNEL_CLI_PATH, "--port", m[1], "--format", "csv", "--count", "11", "--stats",
                    "--record=" + history});
  ASSERT_EQ(cli.Wait(kLimit), 0) << cli.err();
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(kLimit), 0);

  ChildProcess report({VORNEL_HISTORY_PATH, "--db", history, "report", "--last", "--format", "json",
                       "--nominal-ah", "100"});
  ASSERT_EQ(report.Wait(kLimit), 0) << report.err();
  const nlohmann::json r = nlohmann::json::parse(report.out());
  EXPECT_EQ(r["samples"], 11);
  const double seconds = r["measuredS"];
  EXPECT_NEAR(seconds, 5.0, 0.25) << "ten poll periods";
  EXPECT_EQ(r["unmeasuredS"], 0.0);
  EXPECT_NEAR(r["dischargedAh"].get<double>(), 300 * seconds / 3600, 0.005 * 300 * seconds / 3600);
  EXPECT_EQ(r["chargedAh"], 0.0);
  EXPECT_GT(r["dischargedWh"].get<double>(), 0);
  // 0.42 Ah shown in steps of 0.01 Ah: the error comes through to within a few points.
  EXPECT_NEAR(r["capacityCheck"]["reportedDiffPct"].get<double>(), 10, 4) << report.out();
  // vornel-cli's own count, on its steady clock, says the same.
  std::smatch counted;
  ASSERT_TRUE(std::regex_search(
      cli.err(), counted,
      std::regex(R"(energy 60: charged 0\.0000 Ah 0\.000 Wh, discharged ([0-9.]+) Ah [0-9.]+ Wh)")))
      << cli.err();
  EXPECT_NEAR(std::stod(counted[1]), r["dischargedAh"].get<double>(), 0.002);
  EXPECT_NEAR(r["fullCycles"].get<double>(), r["dischargedAh"].get<double>() / 200, 1e-4);
}

}  // namespace
}  // namespace vornel::test
