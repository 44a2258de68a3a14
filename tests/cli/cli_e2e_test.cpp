// vornel-cli run as a child process against a pack played on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "tests/support/child_process.h"
#include "tests/support/frames.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace vornel::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
// What the pack sends for one request: pieces written with a short pause between.
using Answer = std::vector<Bytes>;

constexpr auto kLimit = 15s;  // generous: sanitizer builds on a busy machine
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

const BatteryStatus kValues{1205, -105, 80, 0x0041, 30, 120, -25, 97, 5000, 6000};
const BatteryStatus kAllAlarms{1300, 250, 55, 0x007F, 0, 65535, 253, 99, 7, 1234};

Bytes WithByte(Bytes frame, std::size_t offset, uint8_t value) {
  frame[offset] = value;
  return frame;
}

class CliRun : public testing::Test {
 protected:
  CliRun() { setenv("VORNEL_ANNOUNCE_DIR", announceDir_.path().c_str(), 1); }

  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {VORNEL_CLI_PATH, "--port", pty_.slavePath()});
    cli_ = std::make_unique<ChildProcess>(args);
  }

  // Plays the pack and gathers the output until done() holds, the child ends or the
  // limit passes; says whether done() held.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      cli_->Collect();
      if (done()) return true;
      if (cli_->Exited() || std::chrono::steady_clock::now() >= deadline) {
        cli_->Collect();
        return done();
      }
      pollfd fds[3] = {
          {pty_.master(), POLLIN, 0}, {cli_->stdoutFd(), POLLIN, 0}, {cli_->stderrFd(), POLLIN, 0}};
      poll(fds, 3, 20);
      if (pty_.master() >= 0 && (fds[0].revents & POLLIN) != 0) ServeRequests();
    }
  }

  void PumpFor(std::chrono::milliseconds span) {
    Pump([] { return false; }, span);
  }

  bool PumpUntilOutLines(std::size_t n) {
    return Pump([&] { return cli_->OutLines().size() >= n; });
  }

  std::optional<int> Finish() {
    Pump([&] { return cli_->Exited(); });
    return cli_->Wait(kLimit);
  }

  void ServeRequests() {
    uint8_t buffer[256];
    const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
    if (n <= 0) return;
    pending_.insert(pending_.end(), buffer, buffer + n);
    // The request is the only thing we are sent; its end marker closes it.
    for (std::size_t i = 1; i < pending_.size(); ++i) {
      if (pending_[i - 1] != kMarkerLead || pending_[i] != kEndTail) continue;
      requests_.emplace_back(pending_.begin(), pending_.begin() + static_cast<long>(i + 1));
      requestTimes_.push_back(std::chrono::steady_clock::now());
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i + 1));
      i = 0;
      const Answer answer = pack_(static_cast<int>(requests_.size()) - 1);
      for (std::size_t k = 0; k < answer.size(); ++k) {
        if (k > 0) std::this_thread::sleep_for(30ms);
        pty_.Write(answer[k]);
      }
    }
  }

  TempDir announceDir_;
  PtyPair pty_;
  std::unique_ptr<ChildProcess> cli_;
  std::function<Answer(int)> pack_ = [](int) { return Answer{Reply(0x60, kValues)}; };
  std::vector<Bytes> requests_;
  std::vector<std::chrono::steady_clock::time_point> requestTimes_;  // when each came
  Bytes pending_;
};

// --- records in each format ----------------------------------------------------

struct FormatCase {
  const char* name;
  const char* format;
  BatteryStatus values;
  std::string expected;  // the record line without its time
};

class RecordsOfEachFormat : public CliRun, public testing::WithParamInterface<FormatCase> {};

TEST_P(RecordsOfEachFormat, ShowTheValuesThePackSent) {
  const BatteryStatus values = GetParam().values;
  pack_ = [&](int) { return Answer{Reply(0x60, values)}; };
  Start({"--format", GetParam().format, "--count", "1"});
  EXPECT_EQ(Finish(), 0) << cli_->err();
  std::vector<std::string> lines = cli_->OutLines();
  if (std::string(GetParam().format) == "csv") {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "time,id,voltage,current,soc,soh,temperature,stateWord,chargeMinutes,"
              "dischargeMinutes,remainCapacity,remainEnergy,stale");
    lines.erase(lines.begin());
  }
  ASSERT_EQ(lines.size(), 1U) << cli_->out();
  std::string line = lines[0];
  if (line.starts_with("{\"time\":\"")) {
    EXPECT_TRUE(std::regex_match(line.substr(9, 24), kIsoTime)) << line;
    line.erase(9, 24);
  } else {
    EXPECT_TRUE(std::regex_match(line.substr(0, 24), kIsoTime)) << line;
    line.erase(0, 24);
  }
  EXPECT_EQ(line, GetParam().expected);
  EXPECT_EQ(cli_->err(), "");
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_[0], Request(0x60));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecordsOfEachFormat,
    testing::Values(
        FormatCase{"TextNegativeCurrentAndTemperature", "text", kValues,
                   "  pack 60  전압 : 12.05 [V]  전류 : - 1.05 [A]  SOC : 80 [%]  SOH : 97 [%]  "
                   "온도 : - 2.5 [℃]  배터리 상태 : 41 Hexa  충전완료시간 : 30 [분]  "
                   "방전완료시간 : 120 [분]  잔류 용량 : 50.00 [Ah]  잔여 에너지 : 600.0 [Wh]  "
                   "alarms: 배터리 과전압, BMU 에러"},
        FormatCase{"TextEveryAlarm", "text", kAllAlarms,
                   "  pack 60  전압 : 13.00 [V]  전류 : 2.50 [A]  SOC : 55 [%]  SOH : 99 [%]  "
                   "온도 : 25.3 [℃]  배터리 상태 : 7f Hexa  충전완료시간 : 0 [분]  "
                   "방전완료시간 : 65535 [분]  잔류 용량 : 0.07 [Ah]  잔여 에너지 : 123.4 [Wh]  "
                   "alarms: 배터리 과전압, 배터리 저전압, 충전전류 과다, 방전 전류 과다, 고온도, "
                   "저온도, BMU 에러"},
        FormatCase{"CsvNegativeCurrentAndTemperature", "csv", kValues,
                   ",60,1205,-105,80,97,-25,65,30,120,5000,6000,0"},
        FormatCase{"CsvEveryAlarm", "csv", kAllAlarms,
                   ",60,1300,250,55,99,253,127,0,65535,7,1234,0"},
        FormatCase{
            "JsonNegativeCurrentAndTemperature", "jsonl", kValues,
            "{\"time\":\"\",\"id\":\"60\",\"voltage\":1205,\"current\":-105,\"soc\":80,\"soh\":97,"
            "\"temperature\":-25,\"stateWord\":65,\"chargeMinutes\":30,"
            "\"dischargeMinutes\":120,\"remainCapacity\":5000,\"remainEnergy\":6000,"
            "\"alarms\":[\"overVoltage\",\"bmuError\"],\"stale\":false,"
            "\"energy\":{\"chargedAh\":0.0000,\"dischargedAh\":0.0000,\"chargedWh\":0.000,"
            "\"dischargedWh\":0.000}}"},
        FormatCase{
            "JsonEveryAlarm", "jsonl", kAllAlarms,
            "{\"time\":\"\",\"id\":\"60\",\"voltage\":1300,\"current\":250,\"soc\":55,\"soh\":99,"
            "\"temperature\":253,\"stateWord\":127,\"chargeMinutes\":0,"
            "\"dischargeMinutes\":65535,\"remainCapacity\":7,\"remainEnergy\":1234,"
            "\"alarms\":[\"overVoltage\",\"underVoltage\",\"chargeOverCurrent\","
            "\"dischargeOverCurrent\",\"highTemperature\",\"lowTemperature\","
            "\"bmuError\"],\"stale\":false,"
            "\"energy\":{\"chargedAh\":0.0000,\"dischargedAh\":0.0000,\"chargedWh\":0.000,"
            "\"dischargedWh\":0.000}}"}),
    [](const auto& row) { return row.param.name; });

// --- what must print nothing -----------------------------------------------------

struct NoiseCase {
  const char* name;
  Answer noise;         // sent before the good reply
  const char* rawLine;  // what --raw reports for it
};

class NoiseBeforeEachReply : public CliRun, public testing::WithParamInterface<NoiseCase> {};

TEST_P(NoiseBeforeEachReply, PrintsOnlyTheGoodRecords) {
  pack_ = [&](int) {
    Answer answer = GetParam().noise;
    answer.push_back(Reply(0x60, kValues));
    return answer;
  };
  Start({"--format", "csv", "--count", "2", "--raw"});
  EXPECT_EQ(Finish(), 0) << cli_->err();
  const std::vector<std::string> lines = cli_->OutLines();
  ASSERT_EQ(lines.size(), 3U) << cli_->out();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(24), ",60,1205,-105,80,97,-25,65,30,120,5000,6000,0");
  }
  if (GetParam().rawLine != nullptr) {
    EXPECT_NE(cli_->err().find(GetParam().rawLine), std::string::npos) << cli_->err();
  }
  EXPECT_NE(cli_->err().find("frame accepted: 60 17 03 60 04 B5 FF 97"), std::string::npos);
}

const Bytes kGood = Reply(0x60, kValues);

INSTANTIATE_TEST_SUITE_P(
    Frames, NoiseBeforeEachReply,
    testing::Values(
        NoiseCase{"ReplyForAnotherPack", {Reply(0x61, kAllAlarms)}, "frame rejected, ID 61:"},
        NoiseCase{
            "DamagedChecksum", {WithByte(kGood, 26, static_cast<uint8_t>(kGood[26] + 1))}, nullptr},
        NoiseCase{"DamagedValue", {WithByte(kGood, 8, 0x00)}, "frame rejected, checksum computed"},
        NoiseCase{"EchoOfTheRequest", {Request(0x60)}, "frame rejected, LEN 05:"},
        NoiseCase{"GarbageWithStrayMarkers",
                  {{0x13, 0x37, 0xAF, 0x00, 0xAF, 0xA0, 0xFF, 0xAF}},
                  "frame rejected, LEN"},
        NoiseCase{"TruncatedReply", {{kGood.begin(), kGood.begin() + 20}}, nullptr},
        NoiseCase{"GoodReplyInThreePieces",
                  {{kGood.begin(), kGood.begin() + 1},
                   {kGood.begin() + 1, kGood.begin() + 14},
                   {kGood.begin() + 14, kGood.end()}},
                  nullptr}),
    [](const auto& row) { return row.param.name; });

TEST_F(CliRun, ChecksumRejectionNamesBothSums) {
  const uint8_t sent = static_cast<uint8_t>(kGood[26] + 1);
  pack_ = [&](int) { return Answer{WithByte(kGood, 26, sent), kGood}; };
  Start({"--count", "1", "--raw"});
  EXPECT_EQ(Finish(), 0);
  char expected[80];
  std::snprintf(expected, sizeof expected,
                "frame rejected, checksum computed %02X received %02X:", unsigned{kGood[26]},
                unsigned{sent});
  EXPECT_NE(cli_->err().find(expected), std::string::npos) << cli_->err();
}

TEST_F(CliRun, PollsTheChosenIdAndTakesOnlyItsReplies) {
  pack_ = [](int) { return Answer{Reply(0x60, kValues), Reply(0x7F, kAllAlarms)}; };
  Start({"--id", "7F", "--format", "csv", "--count", "2"});
  EXPECT_EQ(Finish(), 0) << cli_->err();
  const std::vector<std::string> lines = cli_->OutLines();
  ASSERT_EQ(lines.size(), 3U) << cli_->out();
  EXPECT_EQ(lines[1].substr(24), ",7F,1300,250,55,99,253,127,0,65535,7,1234,0");
  EXPECT_EQ(lines[2].substr(24), ",7F,1300,250,55,99,253,127,0,65535,7,1234,0");
  ASSERT_GE(requests_.size(), 2U);
  for (const Bytes& r : requests_) EXPECT_EQ(r, Request(0x7F));
}

// --- silence -----------------------------------------------------------------------

TEST_F(CliRun, SilencePrintsOneStaleRecordAndAReplyEndsIt) {
  // Answers the first request, then keeps quiet until told to speak again.
  bool speak = true;
  pack_ = [&](int) { return speak ? Answer{Reply(0x60, kValues)} : Answer{}; };
  Start({"--format", "jsonl"});
  ASSERT_TRUE(PumpUntilOutLines(1)) << cli_->err();
  speak = false;
  ASSERT_TRUE(PumpUntilOutLines(2)) << cli_->err();
  // Quiet for long past another ten ticks: still only the one stale record.
  PumpFor(2500ms);
  EXPECT_EQ(cli_->OutLines().size(), 2U) << cli_->out();
  speak = true;
  ASSERT_TRUE(PumpUntilOutLines(3)) << cli_->err();
  cli_->Signal(SIGINT);
  EXPECT_EQ(Finish(), 0);
  const std::vector<std::string> lines = cli_->OutLines();
  ASSERT_GE(lines.size(), 3U);
  EXPECT_NE(lines[0].find("\"voltage\":1205"), std::string::npos);
  EXPECT_NE(lines[0].find("\"stale\":false"), std::string::npos);
  EXPECT_NE(lines[1].find("\"voltage\":0,\"current\":0,\"soc\":0,\"soh\":0,\"temperature\":0,"
                          "\"stateWord\":0,\"chargeMinutes\":0,\"dischargeMinutes\":0,"
                          "\"remainCapacity\":0,\"remainEnergy\":0,\"alarms\":[],\"stale\":true}"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\"voltage\":1205"), std::string::npos);
}

TEST_F(CliRun, PackThatNeverAnswersGivesOneStaleRecord) {
  pack_ = [](int) { return Answer{}; };
  Start({"--format", "csv", "--stats"});
  ASSERT_TRUE(PumpUntilOutLines(2)) << cli_->err();
  PumpFor(1000ms);
  cli_->Signal(SIGTERM);
  EXPECT_EQ(Finish(), 0);
  const std::vector<std::string> lines = cli_->OutLines();
  ASSERT_EQ(lines.size(), 2U) << cli_->out();
  EXPECT_EQ(lines[1].substr(24), ",60,0,0,0,0,0,0,0,0,0,0,1");
  EXPECT_NE(cli_->err().find("silences: 1\n"), std::string::npos) << cli_->err();
  EXPECT_NE(cli_->err().find("reply latency: none\n"), std::string::npos) << cli_->err();
}

// --- ending a run --------------------------------------------------------------------

struct EndCase {
  const char* name;
  std::vector<std::string> args;
  int signal;  // sent after the first record; 0: none
  std::size_t minRecords;
  std::size_t maxRecords;
  const char* statsLine;                 // a line --stats must print
  std::chrono::milliseconds minRunTime;  // the run lasts at least this
};

class EndingARun : public CliRun, public testing::WithParamInterface<EndCase> {};

TEST_P(EndingARun, ShutsTheLinkDownAndExitsZero) {
  std::vector<std::string> args = GetParam().args;
  args.push_back("--stats");
  Start(args);
  const auto started = std::chrono::steady_clock::now();
  if (GetParam().signal != 0) {
    ASSERT_TRUE(PumpUntilOutLines(1)) << cli_->err();
    cli_->Signal(GetParam().signal);
  }
  EXPECT_EQ(Finish(), 0) << cli_->err();
  EXPECT_EQ(cli_->termSignal(), 0);
  // The counters come last, after the link is down.
  EXPECT_NE(cli_->err().find("requests sent: "), std::string::npos) << cli_->err();
  EXPECT_NE(cli_->err().find(GetParam().statsLine), std::string::npos) << cli_->err();
  const std::size_t records = cli_->OutLines().size();
  EXPECT_GE(records, GetParam().minRecords);
  EXPECT_LE(records, GetParam().maxRecords);
  EXPECT_GE(std::chrono::steady_clock::now() - started, GetParam().minRunTime);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingARun,
    testing::Values(
        EndCase{"CountOfThree", {"--count", "3"}, 0, 3, 3, "replies accepted: 3\n", 0ms},
        // A record every 500 ms from the first at once: three or four in 1.5 s, fewer on a
        // slow machine, but never more.
        EndCase{"DurationOfOneAndAHalfSeconds",
                {"--duration", "1.5"},
                0,
                1,
                4,
                "silences: 0\n",
                1400ms},
        // The signal follows the first line, which for csv is the header.
        EndCase{"Interrupt", {}, SIGINT, 1, 100, "silences: 0\n", 0ms},
        EndCase{"Terminate", {"--format", "csv"}, SIGTERM, 1, 100, "silences: 0\n", 0ms}),
    [](const auto& row) { return row.param.name; });

// --- several packs on one line ----------------------------------------------------------

struct BusCase {
  const char* name;
  std::vector<std::string> args;
  bool answer;  // each pack answers at once; false: both stay silent
  // The shortest time the line may see between two requests to one pack, and between any
  // two requests.
  std::chrono::milliseconds samePackAtLeast;
  std::chrono::milliseconds anyTwoAtLeast;
};

void PrintTo(const BusCase& row, std::ostream* out) {
  *out << row.name;
}

class SeveralPacksOnTheLine : public CliRun, public testing::WithParamInterface<BusCase> {};

TEST_P(SeveralPacksOnTheLine, RequestsKeepTheChosenTiming) {
  pack_ = [&](int n) {
    if (!GetParam().answer) return Answer{};
    return Answer{
        Reply(requests_[static_cast<std::size_t>(n)] == Request(0x61) ? 0x61 : 0x60, kValues)};
  };
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--id", "60,61", "--format", "csv"});
  Start(args);
  // Each pack asked three times: two intervals of its own, and several on the line.
  const auto askedThrice = [&] {
    int n60 = 0;
    int n61 = 0;
    for (const Bytes& r : requests_) (r == Request(0x60) ? n60 : n61) += 1;
    return n60 >= 3 && n61 >= 3;
  };
  ASSERT_TRUE(Pump(askedThrice)) << requests_.size() << " requests\n" << cli_->err();
  cli_->Signal(SIGTERM);
  EXPECT_EQ(Finish(), 0) << cli_->err();
  using std::chrono::milliseconds;
  auto shortest = [](const std::vector<std::chrono::steady_clock::time_point>& times) {
    auto least = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 1; i < times.size(); ++i) least = std::min(least, times[i] - times[i - 1]);
    return std::chrono::duration_cast<milliseconds>(least);
  };
  std::vector<std::chrono::steady_clock::time_point> to60, to61;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    (requests_[i] == Request(0x60) ? to60 : to61).push_back(requestTimes_[i]);
  }
  // Slack for a busy machine: a request is timed when this test has read it, which may be
  // late. The slips these rows catch are far beyond it (500 ms for 1500, 71 ms for 400).
  const milliseconds slack{150};
  EXPECT_GE(shortest(to60), GetParam().samePackAtLeast - slack);
  EXPECT_GE(shortest(to61), GetParam().samePackAtLeast - slack);
  EXPECT_GE(shortest(requestTimes_), GetParam().anyTwoAtLeast - slack);
}

INSTANTIATE_TEST_SUITE_P(
    BusOptions, SeveralPacksOnTheLine,
    testing::Values(
        // Answering packs are asked once a period each, not every 500 ms.
        BusCase{"PeriodOfOneAndAHalfSeconds", {"--period", "1500"}, true, 1500ms, 0ms},
        // Silent packs hold the line for the whole reply timeout: a slow pack is waited for.
        BusCase{"ReplyTimeoutOfFourHundredMs", {"--reply-timeout", "400"}, false, 400ms, 400ms}),
    [](const auto& row) { return row.param.name; });

TEST_F(CliRun, PulledPlugGivesOneLineAndExitStatusOne) {
  Start({});
  ASSERT_TRUE(PumpUntilOutLines(1)) << cli_->err();
  pty_.CloseMaster();
  EXPECT_EQ(Finish(), 1);
  EXPECT_EQ(cli_->ErrLines(),
            std::vector<std::string>{"vornel-cli: lost port " + pty_.slavePath()});
}

// --- refusals ----------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithTheMessageAndAHint) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), VORNEL_CLI_PATH);
  ChildProcess cli(args);
  EXPECT_EQ(cli.Wait(kLimit), 2);
  EXPECT_EQ(cli.out(), "");
  EXPECT_EQ(cli.err(), std::string("vornel-cli: ") + GetParam().message +
                           "\nTry 'vornel-cli --help' for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    testing::Values(
        UsageCase{"NoPort", {}, "--port is required"},
        UsageCase{"IdOfTwoBytes",
                  {"--port", "SIM1", "--id", "160"},
                  "--id '160': item 1: '160' is out of the range 00 to FF"},
        UsageCase{"UnknownBaud", {"--port", "SIM1", "--baud", "1000"}, "unknown baud rate '1000'"},
        UsageCase{"UnknownFormat",
                  {"--port", "SIM1", "--format", "yaml"},
                  "unknown format 'yaml' (text, csv or jsonl)"},
        UsageCase{
            "UnknownOption", {"--port", "SIM1", "--verbose"}, "unrecognized option '--verbose'"},
        UsageCase{"UnknownSingleDashOption", {"--port", "SIM1", "-z"}, "unrecognized option '-z'"},
        UsageCase{"MissingValue", {"--port", "SIM1", "--count"}, "option --count needs a value"}),
    [](const auto& row) { return row.param.name; });

struct OpenCase {
  const char* name;
  const char* port;  // "" for the pty that another vornel-cli holds
  const char* reason;
};

class UnopenablePorts : public CliRun, public testing::WithParamInterface<OpenCase> {};

TEST_P(UnopenablePorts, ExitOneWithOneLineAndNoRecords) {
  std::unique_ptr<ChildProcess> holder;
  std::string port = GetParam().port;
  if (port.empty()) {
    Start({});
    ASSERT_TRUE(PumpUntilOutLines(1)) << cli_->err();
    port = pty_.slavePath();
  }
  ChildProcess cli({VORNEL_CLI_PATH, "--port", port});
  EXPECT_EQ(cli.Wait(kLimit), 1);
  EXPECT_EQ(cli.out(), "");
  const std::vector<std::string> lines = cli.ErrLines();
  ASSERT_EQ(lines.size(), 1U) << cli.err();
  EXPECT_TRUE(lines[0].starts_with("vornel-cli: cannot open " + port + ": ")) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0];
  if (cli_) {
    cli_->Signal(SIGTERM);
    EXPECT_EQ(Finish(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UnopenablePorts,
    testing::Values(OpenCase{"MissingDevice", "/dev/vornel-no-such-tty",
                             "No such file or directory: the adapter is gone: no device at "
                             "/dev/vornel-no-such-tty; plug it in again, or choose another port"},
                    OpenCase{"NameNotInTheList", "NOSUCHPORT9", "No such file"},
                    OpenCase{"NotATerminal", "/dev/null", "/dev/null is not a serial port"},
                    OpenCase{"HeldByAnotherMonitor", "",
                             "held by another program: vornel-cli (pid "}),
    [](const auto& row) { return row.param.name; });

TEST(Informational, HelpAndVersionGoToStandardOutput) {
  ChildProcess help({VORNEL_CLI_PATH, "--help"});
  EXPECT_EQ(help.Wait(kLimit), 0);
  EXPECT_TRUE(help.out().starts_with("Usage: vornel-cli --port PORT")) << help.out();
  EXPECT_EQ(help.err(), "");
  ChildProcess version({VORNEL_CLI_PATH, "--version"});
  EXPECT_EQ(version.Wait(kLimit), 0);
  EXPECT_TRUE(std::regex_match(version.out(), std::regex(R"(vornel-cli \d+\.\d+.*\n)")))
      << version.out();
}

}  // namespace
}  // namespace vornel::test
