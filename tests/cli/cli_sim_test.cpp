// vornel-cli against the simulated pack, found through the port list.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/recorder.h"
#include "history/sqlite_db.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_time.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;

// The longest a single wait may last. A wait ends as soon as its child does, so a generous limit
// costs time only when a test fails.
constexpr auto kLimit = 15s;

// The fixed values the simulator is told to send, and how each format shows them.
const std::vector<std::string> kFixedValues = {
    "--voltage",     "1205", "--current", "-105", "--soc",        "80", "--soh",           "97",
    "--temperature", "-25",  "--state",   "0x41", "--charge-min", "30", "--discharge-min", "120",
    "--capacity",    "5000", "--energy",  "6000"};

// Gives each test a directory of its own and, once StartSim is called, a simulator that announces
// itself there. vornel-cli learns of the directory through the environment, and the tests then
// address the pack by its listed name. Separate directories keep tests that run side by side from
// seeing one another's packs.
class SimulatedPack : public testing::Test {
 protected:
  SimulatedPack() {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char name[] = "/tmp/vornel-cli-sim-XXXXXX";
    announceDir_ = mkdtemp(name);
    // Set in the test's own process, before any child starts, so that children inherit it. The 1
    // replaces the value left by an earlier test.
    setenv("VORNEL_ANNOUNCE_DIR", announceDir_.c_str(), 1);
  }
  // The simulator is stopped and waited for first, so that it is gone before its directory is
  // removed.
  ~SimulatedPack() override {
    if (sim_) {
      sim_->Signal(SIGTERM);
      sim_->Wait(kLimit);
    }
    // With an error_code remove_all reports a failure instead of throwing it; an exception leaving
    // a destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(announceDir_, ignored);
  }

  // Starts the simulator and waits for its line naming the listed port.
  void StartSim(std::vector<std::string> extra = {}) {
    // The fixed values come first and a test's own options last.
    std::vector<std::string> args = {VORNEL_SIM_PATH, "--announce-dir", announceDir_};
    args.insert(args.end(), kFixedValues.begin(), kFixedValues.end());
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(args);
    // The first group is the terminal's path, the second the name in the port list. "packs" covers
    // a simulator that plays several IDs.
    const std::regex announced(
        R"(vornel-sim: packs? [0-9A-F ]+ on (/dev/pts/\d+) \(listed as (\w+)\))");
    const std::optional<std::string> line = sim_->FirstLine(kLimit);
    // ASSERT_TRUE returns without a value, so this helper must stay void. It leaves only the
    // helper, not the test that called it.
    ASSERT_TRUE(line) << sim_->err();
    // The matches are iterators into line, so both captures are copied into the members while line
    // still exists.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, announced)) << *line;
    ptyPath_ = m[1];
    portName_ = m[2];
  }

  // Returns as soon as the child is started. The caller decides whether to wait for its end, to
  // watch its output or to send it a signal.
  std::unique_ptr<ChildProcess> RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), VORNEL_CLI_PATH);
    return std::make_unique<ChildProcess>(args);
  }

  // Also holds the history files of the recording tests, which therefore vanish with it.
  std::string announceDir_;
  // Null until StartSim. A second call replaces the process, as the reconnect test does after the
  // first one has ended.
  std::unique_ptr<ChildProcess> sim_;
  std::string ptyPath_;
  // The name from the port list, which the tests pass to --port.
  std::string portName_;
};

TEST_F(SimulatedPack, IsListedAmongThePorts) {
  StartSim();
  auto cli = RunCli({"--list-ports"});
  EXPECT_EQ(cli->Wait(kLimit), 0);
  // The name must be a whole line of its own, so the short listing carries nothing beside it.
  const std::vector<std::string> names = cli->OutLines();
  EXPECT_NE(std::find(names.begin(), names.end(), portName_), names.end()) << cli->out();
}

TEST_F(SimulatedPack, IsDescribedInTheLongListing) {
  StartSim();
  auto cli = RunCli({"--list-ports", "--long"});
  EXPECT_EQ(cli->Wait(kLimit), 0) << cli->err();
  const std::vector<std::string> lines = cli->OutLines();
  // Three columns parted by tabs: the name, an empty middle column and the description.
  EXPECT_NE(std::find(lines.begin(), lines.end(), portName_ + "\t\tsimulated pack"), lines.end())
      << cli->out();
  // Checked for every listed port, including those of the machine itself: an empty column keeps
  // its tab, so a script can split each line the same way.
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  }
}

struct SimFormatCase {
  const char* name;
  const char* format;
  const char* pattern;  // one record line
};

// SimulatedPack also serves plain TEST_F tests and has no parameter, so the parameter comes in
// through a second base class.
class SimulatedPackFormats : public SimulatedPack,
                             public testing::WithParamInterface<SimFormatCase> {};

TEST_P(SimulatedPackFormats, RecordsCarryItsFixedValues) {
  StartSim();
  auto cli = RunCli({"--port", portName_, "--format", GetParam().format, "--count", "2"});
  EXPECT_EQ(cli->Wait(kLimit), 0) << cli->err();
  std::vector<std::string> lines = cli->OutLines();
  // CSV starts with a heading line that is not a record. The check for an empty list matters
  // because erasing from an empty vector is undefined.
  if (std::string(GetParam().format) == "csv" && !lines.empty()) lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 2U) << cli->out();
  for (const std::string& line : lines) {
    // regex_match must cover the whole line, so an additional field or trailing text fails too.
    EXPECT_TRUE(std::regex_match(line, std::regex(GetParam().pattern))) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SimulatedPackFormats,
    testing::Values(
        SimFormatCase{
            "Text", "text",
            R"(\S+Z  pack 60  전압 : 12\.05 \[V\]  전류 : - 1\.05 \[A\]  SOC : 80 \[%\]  )"
            R"(SOH : 97 \[%\]  온도 : - 2\.5 \[℃\]  배터리 상태 : 41 Hexa  )"
            R"(충전완료시간 : 30 \[분\]  방전완료시간 : 120 \[분\]  )"
            R"(잔류 용량 : 50\.00 \[Ah\]  잔여 에너지 : 600\.0 \[Wh\]  )"
            R"(alarms: 배터리 과전압, BMU 에러)"},
        SimFormatCase{"Csv", "csv", R"(\S+Z,60,1205,-105,80,97,-25,65,30,120,5000,6000,0)"},
        SimFormatCase{
            "Jsonl", "jsonl",
            R"(\{"time":"\S+Z","id":"60","voltage":1205,"current":-105,"soc":80,"soh":97,)"
            R"("temperature":-25,"stateWord":65,"chargeMinutes":30,)"
            R"("dischargeMinutes":120,"remainCapacity":5000,"remainEnergy":6000,)"
            R"("alarms":\["overVoltage","bmuError"\],"stale":false,)"
            R"("energy":\{"chargedAh":[0-9.]+,"dischargedAh":[0-9.]+,"chargedWh":[0-9.]+,)"
            R"("dischargedWh":[0-9.]+\}\})"}),
    [](const auto& row) { return row.param.name; });

TEST_F(SimulatedPack, FaultsItInjectsNeverShowAsRecords) {
  StartSim({"--echo-every", "2", "--garbage-every", "3", "--wrong-id-every", "4",
            "--bad-checksum-every", "5", "--split-every", "2"});
  // Since requests 4 and 5 bring no record, the fourth record comes from request 6 at the
  // earliest, so both faults have happened by the end of the run. The counters of --stats go to
  // standard error and leave the CSV alone.
  auto cli = RunCli({"--port", portName_, "--format", "csv", "--count", "4", "--stats"});
  EXPECT_EQ(cli->Wait(kLimit), 0) << cli->err();
  std::vector<std::string> lines = cli->OutLines();
  ASSERT_EQ(lines.size(), 5U) << cli->out();
  // Starts at 1 to pass over the heading.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(R"(\S+Z,60,1205,-105,80,97,-25,65,30,120,5000,6000,0)")))
        << lines[i];
  }
  // Requests 4 and 5 are answered with a wrong ID and a bad checksum.
  EXPECT_TRUE(std::regex_search(cli->err(), std::regex(R"(rejected: .*ID [1-9])"))) << cli->err();
  EXPECT_TRUE(std::regex_search(cli->err(), std::regex(R"(checksum [1-9])"))) << cli->err();
}

TEST_F(SimulatedPack, HangingUpEndsTheRunWithOneLine) {
  // Long enough for a sanitizer build of vornel-cli to start and print a record first.
  StartSim({"--hangup-after", "3"});
  // Without --count or --duration, only the hang-up can end this run.
  auto cli = RunCli({"--port", portName_, "--format", "jsonl"});
  // A lost port gives status 1, unlike a run that reaches its count.
  EXPECT_EQ(cli->Wait(kLimit), 1);
  EXPECT_FALSE(cli->OutLines().empty());
  EXPECT_EQ(cli->ErrLines(), std::vector<std::string>{"vornel-cli: lost port " + portName_});
}

// --record: the session goes into a history file beside the records.
class RecordingPack : public SimulatedPack {
 protected:
  std::string HistoryPath() const { return announceDir_ + "/history.sqlite"; }

  // Turns the stored events into their texts in the order the reader returns them, so that a test
  // can compare the whole course of a session or search it.
  std::vector<std::string> EventTexts(history::HistoryReader& reader, int64_t session) {
    std::vector<std::string> texts;
    for (const history::StoredEvent& e : reader.Events(session)) {
      texts.push_back(history::DescribeEvent(e));
    }
    return texts;
  }
};

TEST_F(RecordingPack, KeepsTheSessionItsSamplesAndAlarms) {
  StartSim();
  auto cli =
      RunCli({"--port", portName_, "--format", "csv", "--count", "3", "--record=" + HistoryPath()});
  ASSERT_EQ(cli->Wait(kLimit), 0) << cli->err();
  // Recording that works says nothing; the other tests rely on this when they compare the error
  // lines exactly.
  EXPECT_EQ(cli->err(), "");
  EXPECT_EQ(cli->OutLines().size(), 4U) << cli->out();

  history::HistoryReader reader(HistoryPath());
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 1U);
  const history::SessionSummary& s = sessions[0];
  EXPECT_EQ(s.program, "vornel-cli");
  EXPECT_EQ(s.port, portName_);
  EXPECT_EQ(s.baud, "19200");
  EXPECT_EQ(s.batteryId, 0x60);
  EXPECT_EQ(s.endKind, history::SessionEnd::kClosed);
  EXPECT_EQ(s.samples, 3);
  // The state word is the same in all three samples, yet each alarm counts once: only its
  // appearance is an event, so the total is 2 and not 6.
  EXPECT_EQ(s.alarmsRaised, 2);
  for (const history::StoredSample& sample : reader.Samples(s.id, s.startMs, *s.endMs)) {
    // The fields stand in the order of BatteryStatus, not in that of the CSV columns: the state
    // word is fourth, the temperature seventh and the SOH eighth.
    EXPECT_EQ(history::StatusOf(sample.values),
              (BatteryStatus{1205, -105, 80, 0x41, 30, 120, -25, 97, 5000, 6000}));
  }
  EXPECT_EQ(EventTexts(reader, s.id),
            (std::vector<std::string>{"port opened", "alarm raised overVoltage",
                                      "alarm raised bmuError", "port closed"}));
}

TEST_F(RecordingPack, KeepsASilenceAsAGapAndALostPortAsTheEnd) {
  // The silence lasts from 1.5 to 4.5 and the hang-up comes at 6, so replies return in between and
  // the gap gets an end before the port is lost.
  StartSim({"--silence-after", "1.5", "--silence-for", "3", "--hangup-after", "6"});
  auto cli = RunCli({"--port", portName_, "--format", "csv", "--record=" + HistoryPath()});
  ASSERT_EQ(cli->Wait(kLimit), 1) << cli->err();
  EXPECT_EQ(cli->ErrLines(), std::vector<std::string>{"vornel-cli: lost port " + portName_});
  // vornel-cli printed its row of zeros for the silence; the history has none.
  EXPECT_NE(cli->out().find(",0,0,0,0,0,0,0,0,0,0,1"), std::string::npos) << cli->out();

  history::HistoryReader reader(HistoryPath());
  const history::SessionSummary s = reader.Sessions().at(0);
  EXPECT_EQ(s.endKind, history::SessionEnd::kLost);
  EXPECT_GT(s.samples, 2);
  for (const history::StoredSample& sample : reader.Samples(s.id, s.startMs, *s.endMs)) {
    // The first value is the voltage; a stored row of zeros would show up here as 0.
    EXPECT_EQ(sample.values[0], 1205) << sample.timeMs;
  }
  const auto gaps = reader.Silences(s.id, s.startMs, *s.endMs);
  // One gap for the whole silence, not one for each unanswered request. The lower bound of 500 ms
  // is far below the simulated length, which leaves room for slow starts.
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_GE(gaps[0].endMs - gaps[0].beginMs, 500);
  const auto events = EventTexts(reader, s.id);
  EXPECT_NE(std::find(events.begin(), events.end(), "silence began"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "silence ended"), events.end());
  // The loss must be the last event, after the end of the silence.
  EXPECT_EQ(events.back(), "port lost");
}

TEST_F(RecordingPack, KeepsEachPackOnTheBusAsASessionOfItsOwn) {
  StartSim({"--ids", "60,61"});
  // 62 never answers: its session holds no reading, only its silence.
  auto cli = RunCli({"--port", portName_, "--id", "60-62", "--format", "jsonl", "--duration", "6",
                     "--record=" + HistoryPath()});
  ASSERT_EQ(cli->Wait(kLimit), 0) << cli->err();
  EXPECT_EQ(cli->err(), "");
  std::map<int, int64_t> printed;  // accepted replies per pack, as vornel-cli printed them
  for (const std::string& line : cli->OutLines()) {
    std::smatch m;
    // The pattern itself contains a bracket followed by a quote, which would end a plain raw
    // string; hence the delimiter re.
    if (std::regex_search(line, m, std::regex(R"re("id":"([0-9A-F]{2})")re")) &&
        line.find("\"stale\":false") != std::string::npos) {
      // The ID is printed in hex, so "60" is read as 0x60 and fits the keys used below.
      ++printed[std::stoi(m[1], nullptr, 16)];
    }
  }
  // Without replies from both packs the comparison of counts below could pass as 0 against 0.
  ASSERT_GT(printed[0x60], 0) << cli->out();
  ASSERT_GT(printed[0x61], 0) << cli->out();

  history::HistoryReader reader(HistoryPath());
  std::map<int, history::SessionSummary> byPack;
  for (const history::SessionSummary& s : reader.Sessions()) byPack[s.batteryId] = s;
  ASSERT_EQ(byPack.size(), 3U);
  for (const int id : {0x60, 0x61, 0x62}) {
    const history::SessionSummary& s = byPack[id];
    // For 62 the lookup creates an entry of 0, which is just what its session must hold.
    EXPECT_EQ(s.samples, printed[id]) << std::hex << id;
    EXPECT_EQ(s.port, portName_);
    EXPECT_EQ(s.endKind, history::SessionEnd::kClosed);
  }
  const auto silent = EventTexts(reader, byPack[0x62].id);
  EXPECT_NE(std::find(silent.begin(), silent.end(), "silence began"), silent.end());
  const auto answering = EventTexts(reader, byPack[0x60].id);
  // Silence is kept per pack: 62 saying nothing must not mark the session of 60.
  EXPECT_EQ(std::find(answering.begin(), answering.end(), "silence began"), answering.end());
}

TEST_F(RecordingPack, AFileItCannotUseIsNamedOnceAndMonitoringGoesOn) {
  StartSim();
  const std::string noise(4096, 'x');
  {
    // Closed again before vornel-cli starts, so that the buffered bytes are really in the file by
    // then.
    std::FILE* f = std::fopen(HistoryPath().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(noise.data(), 1, noise.size(), f);
    std::fclose(f);
  }
  auto cli =
      RunCli({"--port", portName_, "--format", "csv", "--count", "3", "--record=" + HistoryPath()});
  // Recording is an extra: with an unusable file the run still prints all its records and ends
  // with status 0.
  ASSERT_EQ(cli->Wait(kLimit), 0) << cli->err();
  EXPECT_EQ(cli->OutLines().size(), 4U) << cli->out();
  EXPECT_EQ(cli->ErrLines(),
            std::vector<std::string>{"vornel-cli: not recording: " + HistoryPath() +
                                     ": not a database; left as it is"});
  // The size is compared because the message promises to leave the file as it is.
  EXPECT_EQ(std::filesystem::file_size(HistoryPath()), noise.size());
}

// A file size limit (ulimit -f) must not kill vornel-cli: the history stops with one line
// naming the file, as a full disk does, and monitoring goes on.
TEST_F(RecordingPack, AFileSizeLimitIsReportedAndMonitoringGoesOn) {
  // Started outside the shell, so the limit binds vornel-cli alone. In the command below the
  // program's path becomes $0 and its options "$@", which avoids quoting them. exec puts
  // vornel-cli in the shell's place, so the status and signal seen here are its own.
  StartSim();
  // 16 blocks of 512 bytes: less than the new file's schema needs.
  auto cli = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" \"$@\"", VORNEL_CLI_PATH, "--port", portName_,
      "--format", "csv", "--count", "3", "--record=" + HistoryPath()});
  // A write past the limit raises SIGXFSZ, which kills a process by default. Only a process that
  // ignores or handles it sees the write fail with "File too large"; the signal is printed in case
  // it struck.
  ASSERT_EQ(cli->Wait(kLimit), 0) << "signal " << cli->termSignal() << ": " << cli->err();
  EXPECT_EQ(cli->OutLines().size(), 4U) << cli->out();
  const auto errors = cli->ErrLines();
  ASSERT_EQ(errors.size(), 1U) << cli->err();
  // Position 0 means the line begins with this text. The words between it and the system's reason
  // are left open.
  EXPECT_EQ(errors[0].find("vornel-cli: not recording: " + HistoryPath() + ": "), 0U) << errors[0];
  EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
}

// Another program holding the write lock across vornel-cli's end: it waits a bounded time,
// then says how many samples it could not write and ends with status 1.
TEST_F(RecordingPack, ALockHeldAcrossTheEndIsWaitedForThenTheLossIsTold) {
  {
    history::Recorder first(HistoryPath());  // the file exists and is ours
  }
  // Opened after the block above, so the recorder that made the file has been destroyed before
  // this connection takes the lock.
  history::Connection holder(HistoryPath(), history::Connection::Mode::kReadWrite);
  // IMMEDIATE takes the write lock at once, not at the first write.
  holder.Exec("BEGIN IMMEDIATE");
  holder.Exec("DELETE FROM rejected");
  StartSim();
  auto cli =
      RunCli({"--port", portName_, "--format", "csv", "--count", "3", "--record=" + HistoryPath()});
  // The records were all printed, but samples were lost, so the status is 1. The 5 s that the
  // message names must stay well below kLimit, or this wait would give up first.
  ASSERT_EQ(cli->Wait(kLimit), 1) << cli->err();
  EXPECT_EQ(cli->OutLines().size(), 4U) << cli->out();
  EXPECT_EQ(cli->ErrLines(),
            std::vector<std::string>{"vornel-cli: " + HistoryPath() +
                                     ": 3 samples not written: another program held the file's "
                                     "write lock for 5 s"});
  // Gives the lock back and undoes the DELETE, which was never meant to last.
  holder.Exec("ROLLBACK");
}

// Waits until the child's standard error holds the text.
bool ErrSays(ChildProcess& child, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    child.Collect();
    // Looked for before asking whether the child has ended, so that a child that wrote the text
    // and then exited still counts.
    if (child.err().find(text) != std::string::npos) return true;
    if (child.Exited()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(SimulatedPack, WithReconnectALostSimulatorIsWaitedForAndPolledAgain) {
  // Both simulators in this test bear the same name, by which vornel-cli knows the lost port
  // again.
  StartSim({"--name", "SIMR", "--hangup-after", "1"});
  const std::string historyPath = announceDir_ + "/history.sqlite";
  auto cli =
      RunCli({"--port", "SIMR", "--format", "csv", "--reconnect", "--record=" + historyPath});
  ASSERT_TRUE(ErrSays(*cli, "vornel-cli: lost port SIMR; waiting for simulated pack SIMR\n"))
      << cli->err();
  ASSERT_EQ(sim_->Wait(kLimit), 0);
  // Takes in what was printed up to the loss, so that only records that come after it count as
  // new.
  cli->Collect();
  const std::size_t recordsBefore = cli->OutLines().size();

  // Waiting costs nothing: it sleeps on the device watch (and the poll cycle's timers).
  const double cpuBefore = CpuSecondsOf(cli->pid());
  std::this_thread::sleep_for(2s);
  // A loop that kept asking would use close to 2 s of processor time in these 2 s.
  EXPECT_LT(CpuSecondsOf(cli->pid()) - cpuBefore, 0.3);
  EXPECT_FALSE(cli->Exited());

  StartSim({"--name", "SIMR"});
  ASSERT_TRUE(ErrSays(*cli, "vornel-cli: port SIMR is back as SIMR\n")) << cli->err();
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // Waits for two more lines, but never beyond the deadline; the check after the loop then tells
  // which of the two ended it.
  while (cli->OutLines().size() < recordsBefore + 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    cli->Collect();
  }
  EXPECT_GE(cli->OutLines().size(), recordsBefore + 2) << cli->out();
  // The line must end in 0, the mark of a fresh reading: the row printed for a silence is all
  // zeros and ends in 1.
  EXPECT_TRUE(std::regex_search(cli->OutLines().back(), std::regex(R"(,1205,-105,80,.*,0$)")))
      << cli->OutLines().back();
  // This run has no limit of its own, so the test ends it. Waiting for the exit also lets the
  // second session be closed before the file is read.
  cli->Signal(SIGTERM);
  EXPECT_EQ(cli->Wait(kLimit), 0) << cli->err();

  // As in the window: the loss ends the session, the return begins another.
  history::HistoryReader reader(historyPath);
  const auto sessions = reader.Sessions();
  ASSERT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions[0].endKind, history::SessionEnd::kLost);
  EXPECT_EQ(sessions[1].endKind, history::SessionEnd::kClosed);
  // The sessions must not overlap: the second starts no earlier than the first ended.
  EXPECT_GE(sessions[1].startMs, *sessions[0].endMs);
  EXPECT_GT(sessions[1].samples, 0);
}

// Eight packs on a line of 115200 baud: each is read at its own 500 ms period, not once
// every eight ticks, and --stats tells each one's refresh period.
TEST_F(SimulatedPack, SeveralPacksAreEachReadAtTheirPeriodAsTheLineAllows) {
  StartSim({"--ids", "60-67", "--line-timing"});
  auto cli = RunCli({"--port", portName_, "--baud", "115200", "--id", "60-67", "--format", "csv",
                     "--duration", "2.8", "--stats"});
  ASSERT_EQ(cli->Wait(kLimit), 0) << cli->err();
  std::map<std::string, int> records;
  for (const std::string& line : cli->OutLines()) {
    std::smatch m;
    // The ID is the column right after the time, whose last letter is Z.
    if (std::regex_search(line, m, std::regex(R"(Z,(6[0-7]),)"))) ++records[m[1]];
  }
  ASSERT_EQ(records.size(), 8U) << cli->out();
  for (const auto& [id, count] : records) {
    // Asked at 0, 0.5, ... 2.5 s; one request per tick would reach each pack once.
    EXPECT_GE(count, 3) << id << "\n" << cli->out();
    // In 2.8 s at 500 ms a pack is asked at most 6 times. The lower bound of 3 allows for a slow
    // machine, yet is out of reach at one request per tick, when a round of eight packs takes 4 s.
    EXPECT_LE(count, 6) << id << ": asked more often than its period\n" << cli->out();
  }
  std::smatch m;
  // Kept in a variable because the matches point into the string they were found in.
  const std::string err = cli->err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(refresh period of 63: median (\d+) ms)")))
      << err;
  EXPECT_GE(std::stoi(m[1]), 500);
  EXPECT_LE(std::stoi(m[1]), 700);
}

TEST_F(SimulatedPack, AScanPrintsThePacksThatAnswerInTheOrderAsked) {
  StartSim({"--ids", "62,60,65"});
  // The same range backwards is refused before it can be scanned, with status 2 for a usage error.
  auto cli = RunCli({"--port", portName_, "--scan", "66-60"});
  EXPECT_EQ(cli->Wait(kLimit), 2) << "a backwards range is a usage error";
  cli = RunCli({"--port", portName_, "--scan", "60-66"});
  EXPECT_EQ(cli->Wait(kLimit), 0) << cli->err();
  // The simulator was given 62 first, but the output follows the range asked for. The IDs that
  // stayed silent leave no line.
  EXPECT_EQ(cli->OutLines(), (std::vector<std::string>{"60", "62", "65"}));
}

TEST_F(SimulatedPack, AScanThatFindsNobodyEndsWithStatus1) {
  StartSim();
  // The simulator plays only pack 60 here, so nothing in this range replies. The '=' form of the
  // list is used as well.
  auto cli = RunCli({"--port", portName_, "--scan=70-72"});
  EXPECT_EQ(cli->Wait(kLimit), 1);
  // Standard output stays empty, so a script that reads the IDs gets none, and the explanation
  // goes to standard error.
  EXPECT_EQ(cli->out(), "");
  EXPECT_EQ(cli->ErrLines(), std::vector<std::string>{"vornel-cli: no pack answered"});
}

}  // namespace
}  // namespace vornel::test
