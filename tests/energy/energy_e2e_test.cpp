// A simulated pack held at a known current, recorded by vornel-cli: vornel-history's report
// counts what flowed and catches the pack's own count being off.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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

// Milliseconds of the day in a record's "2026-12-18T01:02:03.456Z".
int64_t MsOfDay(const std::string& iso) {
  const int h = std::stoi(iso.substr(11, 2));
  const int m = std::stoi(iso.substr(14, 2));
  const double s = std::stod(iso.substr(17, 6));
  return (h * 3600 + m * 60) * 1000 + static_cast<int64_t>(s * 1000 + 0.5);
}

// A pack polled every 2 s stays live between its replies, and what it gave is counted in
// full, with one pack on the line or eight on a bus: what each JSON line carries agrees with
// the trapezoids of the records' own currents and times.
TEST(EnergyEndToEnd, ASlowPollIsCountedInFullAndNeverShownStale) {
  const struct {
    const char* name;
    std::vector<std::string> simIds;
    std::string cliIds;
  } rows[] = {
      {"one pack", {}, "60"},
      {"eight packs on a bus", {"--ids", "60-67", "--line-timing"}, "60-67"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> simArgs = {VORNEL_SIM_PATH, "--no-announce", "--seed", "3",
                                        "--speed", "1", "--current", "-1000"};
    simArgs.insert(simArgs.end(), row.simIds.begin(), row.simIds.end());
    ChildProcess sim(simArgs);
    const std::optional<std::string> line = sim.FirstLine(kLimit);
    ASSERT_TRUE(line) << sim.err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(on (/dev/pts/\d+))"))) << *line;

    ChildProcess cli({VORNEL_CLI_PATH, "--port", m[1], "--baud", "115200", "--id", row.cliIds,
                      "--period", "2000", "--format", "jsonl", "--duration", "9"});
    ASSERT_EQ(cli.Wait(kLimit), 0) << row.name << cli.err();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(kLimit), 0);

    std::map<std::string, std::vector<nlohmann::json>> byPack;
    for (const std::string& text : cli.OutLines()) {
      const nlohmann::json record = nlohmann::json::parse(text);
      EXPECT_FALSE(record["stale"].get<bool>()) << row.name << ": stale between replies\n"
                                                << cli.out();
      byPack[record["id"]].push_back(record);
    }
    ASSERT_EQ(byPack.size(), row.cliIds == "60" ? 1U : 8U) << row.name << cli.out();
    for (const auto& [id, records] : byPack) {
      ASSERT_GE(records.size(), 4U) << row.name << " " << id << cli.out();
      double integralAh = 0;
      for (std::size_t i = 1; i < records.size(); ++i) {
        const double hours =
            static_cast<double>(MsOfDay(records[i]["time"]) - MsOfDay(records[i - 1]["time"])) /
            3.6e6;
        // Records carry the current as the pack sends it, in 0.01 A.
        integralAh -= (records[i]["current"].get<double>() +
                       records[i - 1]["current"].get<double>()) / 200 * hours;
      }
      const double counted = records.back()["energy"]["dischargedAh"].get<double>();
      EXPECT_NEAR(counted, integralAh, 0.005 * integralAh + 0.00005)
          << row.name << " " << id << ": counted " << counted << " of " << integralAh;
    }
  }
}

}  // namespace
}  // namespace vornel::test
