// Runs the vornel-sim binary and talks to it over the pseudo-terminal it announces.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "tests/support/child_process.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Generous: the suite also runs under sanitizers on a loaded machine.
constexpr auto kPatience = 10s;
// How long the line must stay quiet for "no reply".
constexpr auto kQuiet = 400ms;

Bytes ToBytes(std::span<const uint8_t> s) {
  return Bytes(s.begin(), s.end());
}

// Reads until `want` bytes came or the deadline passed; then, when `settle` is given,
// for that much longer, so that bytes beyond `want` show up too.
Bytes ReadBytes(int fd, std::size_t want, Clock::duration patience,
                Clock::duration settle = Clock::duration::zero()) {
  Bytes got;
  Clock::time_point deadline = Clock::now() + patience;
  bool settling = false;
  for (;;) {
    // Switches to the settle time once, so late bytes do not extend it again. With a settle time
    // of zero the next check ends the loop, and the function returns as soon as enough bytes are
    // there.
    if (!settling && got.size() >= want) {
      settling = true;
      deadline = Clock::now() + settle;
    }
    // Rounds up, because cutting 0.3 ms down to 0 would end the wait before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted call both go back to the deadline check above, which decides
    // whether to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // Reached when the other end hung up with nothing left to read. While data is pending, POLLIN
    // is set too and the bytes are still collected.
    if (!(p.revents & POLLIN)) break;
    uint8_t buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// A short write counts as a failure and is not retried. The fatal assertion leaves this helper,
// not the calling test, which then fails at its next read.
void WriteAll(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Raw mode matters since the frames are binary. With usual terminal settings the 0x13 in
// kFixedReply could be taken as the stop character, and input could be echoed back to the
// simulator as if it were sent. O_CLOEXEC keeps a simulator started later from inheriting the
// descriptor. On failure the result holds a negative descriptor, which the caller must check.
UniqueFd OpenRawTty(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fd;
  termios tio{};
  tcgetattr(fd.get(), &tio);
  cfmakeraw(&tio);
  tcsetattr(fd.get(), TCSANOW, &tio);
  return fd;
}

// Takes the arguments by value and puts the program's path in front as argv[0]; the caller's list
// stays as it was.
std::unique_ptr<test::ChildProcess> StartSim(std::vector<std::string> args) {
  args.insert(args.begin(), VORNEL_SIM_PATH);
  return std::make_unique<test::ChildProcess>(args);
}

// Fixes all ten status fields, so the reply can be compared byte for byte. Tests that need other
// options too append them to a copy.
const std::vector<std::string> kFixedValues = {
    "--voltage",     "1205", "--current", "-105", "--soc",        "80", "--soh",           "97",
    "--temperature", "-25",  "--state",   "0x41", "--charge-min", "30", "--discharge-min", "120",
    "--capacity",    "5000", "--energy",  "1234"};

// The reply a pack 60 with the fixed values above sends, written out by hand.
const Bytes kFixedReply = {0xAF, 0xFA, 0x60, 0x17, 0x03, 0x60, 0x04, 0xB5, 0xFF, 0x97,
                           0x00, 0x50, 0x00, 0x41, 0x00, 0x1E, 0x00, 0x78, 0xFF, 0xE7,
                           0x00, 0x61, 0x13, 0x88, 0x04, 0xD2, 0x08, 0xAF, 0xA0};

const Bytes kRequest60 = ToBytes(BuildStatusRequest(0x60));

// Gives each test a folder of its own for announcements, a running simulator and an open
// descriptor to its terminal. A test calls Start once, before it uses tty(), line_ or listedAs_.
// The private folder keeps simulators of other runs out of the way, so the first free name is
// known to be SIM1.
class SimE2E : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vornel-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the simulator listed in the test's own folder and reads its first line.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--announce-dir", dir_});
    sim_ = StartSim(args);
    // The terminal's path is not known before this line arrives. A fatal failure in Start leaves
    // Start alone, not the test that called it.
    const std::optional<std::string> line = sim_->FirstLine(kPatience);
    ASSERT_TRUE(line) << "no announcement; stderr: " << sim_->err();
    line_ = *line;
    std::smatch m;
    // Group 2 is the terminal's path and group 4 the listed name. Without the bracketed part group
    // 4 did not match and reads as an empty string, which is how listedAs_ says "not listed".
    static const std::regex kLine(
        R"(vornel-sim: packs? ([0-9A-F]{2}(?: [0-9A-F]{2})*) on (/dev/pts/\d+)( \(listed as (\S+)\))?)");
    ASSERT_TRUE(std::regex_match(line_, m, kLine)) << line_;
    ptyPath_ = m[2];
    listedAs_ = m[4];
    tty_.emplace(OpenRawTty(ptyPath_));
    ASSERT_GE(tty_->get(), 0) << ptyPath_;
  }

  int tty() const { return tty_->get(); }

  std::string dir_;
  std::unique_ptr<test::ChildProcess> sim_;
  std::string line_;
  std::string ptyPath_;
  std::string listedAs_;
  std::optional<UniqueFd> tty_;
};

// After the 29 bytes each read goes on for kQuiet, so a second reply would make the result too
// long and fail the comparison.
TEST_F(SimE2E, AnswersEveryRequestForItsIdWithExactlyOneReplyOfTheFixedValues) {
  Start(kFixedValues);
  for (int i = 0; i < 3; ++i) {
    WriteAll(tty(), kRequest60);
    EXPECT_EQ(ReadBytes(tty(), kFixedReply.size(), kPatience, kQuiet), kFixedReply);
  }
}

TEST_F(SimE2E, RequestsSplitAcrossWritesOrSentBackToBackAreEachAnsweredOnce) {
  Start(kFixedValues);
  // Cuts the request after its length byte and pauses, to make it likely that the simulator sees
  // two separate reads and has to keep the first part.
  WriteAll(tty(), Bytes(kRequest60.begin(), kRequest60.begin() + 4));
  std::this_thread::sleep_for(50ms);
  WriteAll(tty(), Bytes(kRequest60.begin() + 4, kRequest60.end()));
  EXPECT_EQ(ReadBytes(tty(), kFixedReply.size(), kPatience, kQuiet), kFixedReply);

  Bytes three;
  Bytes threeReplies;
  for (int i = 0; i < 3; ++i) {
    three.insert(three.end(), kRequest60.begin(), kRequest60.end());
    threeReplies.insert(threeReplies.end(), kFixedReply.begin(), kFixedReply.end());
  }
  // 33 bytes of requests in one write must bring 87 bytes back, three whole replies with nothing
  // between them.
  WriteAll(tty(), three);
  EXPECT_EQ(ReadBytes(tty(), threeReplies.size(), kPatience, kQuiet), threeReplies);
}

// Sends four kinds of input that must stay unanswered, all to the same simulator, so leftovers of
// one row would also disturb the next or the request at the end.
TEST_F(SimE2E, InputThatIsNoRequestForItsIdGetsNoReply) {
  Start(kFixedValues);
  Bytes badSum = kRequest60;
  // Raises the checksum 4C to 4D.
  ++badSum[8];
  const struct {
    const char* name;
    Bytes bytes;
  } rows[] = {
      {"a request for another ID", ToBytes(BuildStatusRequest(0x61))},
      {"a request with a wrong checksum", badSum},
      {"a status reply", kFixedReply},
      {"bytes without markers", Bytes{0x60, 0x05, 0x01, 0x60, 0x7F, 0x07, 0x4C}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteAll(tty(), row.bytes);
    // Asks for a single byte, so any answer ends the wait at once and makes the result differ from
    // the empty one.
    EXPECT_EQ(ReadBytes(tty(), 1, kQuiet), Bytes{});
  }
  // Still alive and listening.
  WriteAll(tty(), kRequest60);
  EXPECT_EQ(ReadBytes(tty(), kFixedReply.size(), kPatience, kQuiet), kFixedReply);
}

// The ID is given in lower-case hex and announced in upper case. No values are fixed here, so the
// reply is checked by its size, its two ID bytes and its checksum over bytes 2 to 25.
TEST_F(SimE2E, AnotherIdIsAnsweredWhenAskedFor) {
  Start({"--id", "7f"});
  EXPECT_NE(line_.find("pack 7F on"), std::string::npos) << line_;
  WriteAll(tty(), kRequest60);
  EXPECT_EQ(ReadBytes(tty(), 1, kQuiet), Bytes{});
  WriteAll(tty(), ToBytes(BuildStatusRequest(0x7F)));
  const Bytes reply = ReadBytes(tty(), kStatusReplySize, kPatience, kQuiet);
  ASSERT_EQ(reply.size(), kStatusReplySize);
  EXPECT_EQ(reply[2], 0x7F);
  EXPECT_EQ(reply[5], 0x7F);
  EXPECT_EQ(reply[26], Checksum(std::span(reply).subspan(2, 24)));
}

// Asks one pack and returns its reply (empty when none came).
Bytes Ask(int fd, uint8_t id) {
  WriteAll(fd, ToBytes(BuildStatusRequest(id)));
  // A pack that stays silent costs the full kPatience, since there is no telling that no reply
  // will come.
  return ReadBytes(fd, kStatusReplySize, kPatience, kQuiet);
}

// The range is in hex and includes both ends, so 60, 61 and 62 answer and 63 does not. A fixed
// seed keeps the packs' values the same from run to run.
TEST_F(SimE2E, SeveralPacksOnOneLineAnswerEachForItsOwnIdWithValuesOfTheirOwn) {
  Start({"--ids", "60-62", "--seed", "7"});
  EXPECT_NE(line_.find("packs 60 61 62 on"), std::string::npos) << line_;
  std::vector<Bytes> values;
  for (const uint8_t id : Bytes{0x60, 0x61, 0x62}) {
    SCOPED_TRACE(int{id});
    const Bytes reply = Ask(tty(), id);
    ASSERT_EQ(reply.size(), kStatusReplySize);
    EXPECT_EQ(reply[2], id);
    EXPECT_EQ(reply[5], id);
    EXPECT_EQ(reply[26], Checksum(std::span(reply).subspan(2, 24)));
    // SOC and the remaining capacity and energy tell the packs apart.
    values.push_back(Bytes(reply.begin() + 10, reply.begin() + 12));
    // Bytes 22 to 25 hold capacity and energy, and the SOC taken above is in 10 and 11. In
    // kFixedReply these are 13 88, 04 D2 and 00 50. IDs and checksum are left out, as they would
    // differ even if the values were the same.
    values.back().insert(values.back().end(), reply.begin() + 22, reply.begin() + 26);
  }
  EXPECT_NE(values[0], values[1]);
  EXPECT_NE(values[1], values[2]);
  EXPECT_NE(values[0], values[2]);
  WriteAll(tty(), ToBytes(BuildStatusRequest(0x63)));
  EXPECT_EQ(ReadBytes(tty(), 1, kQuiet), Bytes{});
}

// With line timing a pty is as slow as the line: at 9600 baud a request takes 11.5 ms
// and a reply 30.2 ms, the pack waits its turnaround between, and two packs asked at
// once answer one after the other.
TEST_F(SimE2E, LineTimingPacesRepliesAtThePortsRateOneSpeakerAtATime) {
  Start({"--ids", "60,61", "--line-timing", "--turnaround", "20"});
  termios tio{};
  ASSERT_EQ(tcgetattr(tty(), &tio), 0);
  // The rate is set on the test's end of the terminal, as a real client would do, and the
  // simulator has to time its replies by it.
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  ASSERT_EQ(tcsetattr(tty(), TCSANOW, &tio), 0);
  Bytes both = kRequest60;
  const Bytes request61 = ToBytes(BuildStatusRequest(0x61));
  both.insert(both.end(), request61.begin(), request61.end());
  const Clock::time_point sent = Clock::now();
  WriteAll(tty(), both);
  // When the first reply is complete, and when the second.
  Bytes got;
  std::vector<Clock::duration> completeAt;
  while (got.size() < 2 * kStatusReplySize) {
    // Returns with the first batch that arrives, without settling, so the time noted below is
    // close to the arrival.
    const Bytes more = ReadBytes(tty(), 1, kPatience);
    ASSERT_FALSE(more.empty()) << got.size() << " bytes came";
    got.insert(got.end(), more.begin(), more.end());
    // Notes a time whenever another full reply is complete. If one batch completes both, the loop
    // adds two entries.
    while (completeAt.size() < got.size() / kStatusReplySize)
      completeAt.push_back(Clock::now() - sent);
  }
  ASSERT_EQ(completeAt.size(), 2U);
  const auto firstAt = completeAt[0];
  const auto secondAt = completeAt[1];
  EXPECT_EQ(got[2], 0x60);
  EXPECT_EQ(got[kStatusReplySize + 2], 0x61);
  // At 10 bits a byte, 11 bytes take 11.5 ms and 29 take 30.2 ms. 11.5 + 20 + 30.2 is 61.7 ms for
  // the first reply, and another 30.2 gives 91.9 ms for the second. Both limits are lower bounds,
  // because a slow machine adds time but takes none away.
  EXPECT_GE(firstAt, 61ms) << "request, turnaround and reply on the wire";
  EXPECT_GE(secondAt, 91ms) << "the second reply waits for the first to end";
}

TEST_F(SimE2E, TheSilenceStrikesOnlyTheSilentIds) {
  // A silence of 60 s outlasts the 10 s that Ask waits for pack 61, so pack 60 is asked while the
  // silence still holds.
  Start({"--ids", "60,61", "--silent-ids", "61", "--silence-for", "60"});
  EXPECT_EQ(Ask(tty(), 0x61), Bytes{});
  const Bytes reply = Ask(tty(), 0x60);
  ASSERT_EQ(reply.size(), kStatusReplySize);
  EXPECT_EQ(reply[2], 0x60);
}

TEST_F(SimE2E, FaultsStrikeTheRepliesOfEveryPack) {
  Start({"--ids", "60,61", "--bad-checksum-every", "1"});
  for (const uint8_t id : Bytes{0x60, 0x61}) {
    SCOPED_TRACE(int{id});
    const Bytes reply = Ask(tty(), id);
    ASSERT_EQ(reply.size(), kStatusReplySize);
    EXPECT_EQ(reply[2], id);
    // The sum is an int, so FF + 1 would be 256 and match no byte. The cast wraps it to 00, as the
    // incremented byte does.
    EXPECT_EQ(reply[26], static_cast<uint8_t>(Checksum(std::span(reply).subspan(2, 24)) + 1));
  }
}

// A fault option and the exact bytes the line must carry for one request, given the fixed values.
struct FaultRow {
  const char* name;
  std::vector<std::string> args;
  Bytes expected;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.name;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

Bytes WithChecksumOneUp(Bytes reply) {
  ++reply[26];
  return reply;
}

// Both ID bytes must change together with the checksum, or the expected frame would not be valid.
// 08 becomes 0A.
Bytes ReplyFor61() {
  Bytes reply = kFixedReply;
  reply[2] = reply[5] = 0x61;
  reply[26] = Checksum(std::span(reply).subspan(2, 24));
  return reply;
}

// SimE2E is already a testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base.
class SimFaults : public SimE2E, public testing::WithParamInterface<FaultRow> {};

TEST_P(SimFaults, TheFaultReachesTheLineInPlaceOfTheClearReply) {
  std::vector<std::string> args = kFixedValues;
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Start(args);
  WriteAll(tty(), kRequest60);
  EXPECT_EQ(ReadBytes(tty(), GetParam().expected.size(), kPatience, kQuiet), GetParam().expected);
}

// A split reply has the same bytes as a clear one, and the read gathers the pieces across their
// pauses. In the last row a period of 2 spares the first request, and as a test sends just one,
// the clear reply is expected.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaults,
    testing::Values(
        FaultRow{"SplitReply", {"--split-every", "1"}, kFixedReply},
        FaultRow{"Echo", {"--echo-every", "1"}, Concat(kRequest60, kFixedReply)},
        FaultRow{"WrongId", {"--wrong-id-every", "1"}, ReplyFor61()},
        FaultRow{"BadChecksum", {"--bad-checksum-every", "1"}, WithChecksumOneUp(kFixedReply)},
        FaultRow{"SecondRequestOnlyIsStruck", {"--wrong-id-every", "2"}, kFixedReply}),
    [](const testing::TestParamInfo<FaultRow>& row) { return row.param.name; });

TEST_F(SimE2E, AReplyDelayHoldsTheReplyBack) {
  std::vector<std::string> args = kFixedValues;
  args.insert(args.end(), {"--reply-delay", "600"});
  Start(args);
  const Clock::time_point sent = Clock::now();
  WriteAll(tty(), kRequest60);
  // A busy machine can only make the reply later, never earlier.
  EXPECT_EQ(ReadBytes(tty(), kFixedReply.size(), kPatience, kQuiet), kFixedReply);
  EXPECT_GE(Clock::now() - sent, 600ms);
}

TEST_F(SimE2E, StaysSilentForTheGivenTimeAndAnswersAgainAfterwards) {
  // Taken before the simulator starts, so the time measured from here is never shorter than the
  // simulator's own. While it is under 1.5 s, a silence of 2 s cannot have ended.
  const Clock::time_point started = Clock::now();
  std::vector<std::string> args = kFixedValues;
  args.insert(args.end(), {"--silence-for", "2"});
  Start(args);
  WriteAll(tty(), kRequest60);
  const Bytes early = ReadBytes(tty(), 1, kQuiet);
  // Only meaningful while the window can still be open; a stalled machine may miss it.
  if (Clock::now() - started < 1500ms) {
    EXPECT_EQ(early, Bytes{});
  }

  Bytes reply;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (reply.empty() && Clock::now() < deadline) {
    // Asks again on each round, since a request sent during the silence is not expected to be
    // answered later. The loop ends with the first bytes or when kPatience has passed.
    WriteAll(tty(), kRequest60);
    reply = ReadBytes(tty(), kFixedReply.size(), 300ms);
  }
  EXPECT_EQ(reply, kFixedReply);
}

TEST_F(SimE2E, IsListedWhileItRunsAndWithdrawsOnSigint) {
  Start({});
  ASSERT_EQ(listedAs_, "SIM1");
  std::ifstream file(dir_ + "/SIM1");
  std::string path;
  long pid = 0;
  // The listing is a file named after the simulator that holds the terminal's path and the process
  // ID, separated by white space.
  file >> path >> pid;
  EXPECT_EQ(path, ptyPath_);
  EXPECT_EQ(pid, sim_->pid());

  sim_->Signal(SIGINT);
  // Waiting for the exit comes before the file check, otherwise the check could run before the
  // simulator has removed its listing.
  EXPECT_EQ(sim_->Wait(kPatience), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/SIM1"));
}

// A set of options, the signal that ends the simulator, and the name it should be listed under.
struct ListingRow {
  const char* name;
  std::vector<std::string> args;
  int signal;
  std::string listedAs;  // "" for not listed
};

void PrintTo(const ListingRow& row, std::ostream* os) {
  *os << row.name;
}

class SimListing : public SimE2E, public testing::WithParamInterface<ListingRow> {};

// Both signals must lead to an orderly exit with status 0 and an empty folder. An unlisted
// simulator must leave the folder empty while it runs, too.
TEST_P(SimListing, ListsUnderTheRightNameAndLeavesNothingBehindAfterTheSignal) {
  Start(GetParam().args);
  EXPECT_EQ(listedAs_, GetParam().listedAs);
  if (listedAs_.empty()) {
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  } else {
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + listedAs_));
  }
  sim_->Signal(GetParam().signal);
  EXPECT_EQ(sim_->Wait(kPatience), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SimListing,
    testing::Values(ListingRow{"GivenName", {"--name", "bench"}, SIGTERM, "bench"},
                    ListingRow{"NotListed", {"--no-announce"}, SIGINT, ""},
                    ListingRow{"FirstFreeNameOnSigterm", {}, SIGTERM, "SIM1"}),
    [](const testing::TestParamInfo<ListingRow>& row) { return row.param.name; });

TEST_F(SimE2E, TakesTheNextFreeNameWhenSim1IsTaken) {
  Start({});
  // Started without the fixture's Start, which would replace the first simulator. The two have to
  // run side by side in one folder for the name to be taken.
  const auto second = StartSim({"--announce-dir", dir_});
  const std::optional<std::string> line = second->FirstLine(kPatience);
  ASSERT_TRUE(line) << second->err();
  EXPECT_NE(line->find("(listed as SIM2)"), std::string::npos) << *line;
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(kPatience), 0);
  // The second simulator may remove its own listing and nothing else, so SIM1 must outlive it.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/SIM1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/SIM2"));
}

TEST_F(SimE2E, ANameAlreadyTakenByARunningSimulatorIsAnError) {
  Start({});
  const auto second = StartSim({"--announce-dir", dir_, "--name", "SIM1"});
  // A name in use gives status 1, apart from the 2 that stands for a faulty command line. The
  // failed start must not remove the listing of the simulator that holds the name.
  EXPECT_EQ(second->Wait(kPatience), 1);
  EXPECT_NE(second->err().find("as SIM1"), std::string::npos) << second->err();
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/SIM1"));
}

TEST_F(SimE2E, VerboseLogsRequestsAndRepliesInHex) {
  std::vector<std::string> args = kFixedValues;
  args.push_back("--verbose");
  Start(args);
  WriteAll(tty(), kRequest60);
  ASSERT_EQ(ReadBytes(tty(), kFixedReply.size(), kPatience), kFixedReply);
  sim_->Signal(SIGINT);
  // The log is read after the exit, so what the simulator wrote to stderr is complete by then.
  ASSERT_EQ(sim_->Wait(kPatience), 0);
  const std::string log = sim_->err();
  EXPECT_NE(log.find("rx AF FA 60 05 01 60 7F 07 4C AF A0"), std::string::npos) << log;
  EXPECT_NE(log.find("tx AF FA 60 17 03 60 04 B5 FF 97 00 50 00 41 00 1E 00 78 FF E7 00 61 13 88 "
                     "04 D2 08 AF A0"),
            std::string::npos)
      << log;
}

TEST_F(SimE2E, HangsUpWhenToldAndTheOtherEndSeesIt) {
  Start({"--hangup-after", "0.5"});
  // poll reports POLLHUP even though just POLLIN is asked for. Ending by itself must leave status
  // 0 and no listing, as ending by a signal does.
  pollfd p{tty(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
  EXPECT_TRUE(p.revents & POLLHUP) << p.revents;
  EXPECT_EQ(sim_->Wait(kPatience), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A faulty command line and a piece of text that must appear in the error output. The first two
// rows give the whole message, the others the part that names the option.
struct BadLineRow {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const BadLineRow& row, std::ostream* os) {
  *os << row.name;
}

class SimBadLine : public testing::TestWithParam<BadLineRow> {};

// Needs no folder or terminal, since the simulator must give up before it announces anything.
// Standard output has to stay empty, so a program that waits for the announcement cannot mistake
// an error for one.
TEST_P(SimBadLine, ExitsWithStatus2AndSaysWhy) {
  const auto sim = StartSim(GetParam().args);
  EXPECT_EQ(sim->Wait(kPatience), 2);
  EXPECT_EQ(sim->out(), "");
  const std::string err = sim->err();
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  EXPECT_NE(err.find("--help"), std::string::npos) << err;
}

// 1FF is valid hex, but at 511 it does not fit in one byte, so it has to be refused for its range
// and not for its form.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimBadLine,
    testing::Values(BadLineRow{"UnknownOption",
                               {"--frobnicate"},
                               "vornel-sim: unrecognized option '--frobnicate'\n"
                               "Try 'vornel-sim --help' for more information.\n"},
                    BadLineRow{"UnknownSingleDashOption",
                               {"-z"},
                               "vornel-sim: unrecognized option '-z'\n"
                               "Try 'vornel-sim --help' for more information.\n"},
                    BadLineRow{"IdOutOfRange", {"--id", "1FF"}, "--id: '1FF'"},
                    BadLineRow{"VoltageNotANumber", {"--voltage", "high"}, "--voltage: 'high'"},
                    BadLineRow{"MissingValue", {"--hangup-after"}, "--hangup-after needs a value"}),
    [](const testing::TestParamInfo<BadLineRow>& row) { return row.param.name; });

// Help that was asked for is no error: it goes to standard output with status 0, where a bad
// command line writes to stderr and gives 2.
TEST(SimHelp, PrintsTheUsageAndExits0) {
  const auto sim = StartSim({"--help"});
  EXPECT_EQ(sim->Wait(kPatience), 0);
  const std::string out = sim->out();
  EXPECT_NE(out.find("Usage: vornel-sim"), std::string::npos) << out;
  EXPECT_NE(out.find("--hangup-after"), std::string::npos);
}

}  // namespace
}  // namespace vornel
