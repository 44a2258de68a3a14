// CMycomm on the slave end of a pseudo-terminal, the test playing the pack on the master.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "comm/mycomm.h"
#include "platform/line_rate.h"
#include "tests/comm/receiver.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pty_pair.h"

namespace vornel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Anything shorter than the 500 ms shutdown pause shows that none was taken.
constexpr milliseconds kNoPause{500};

// Runs CMycomm on a real terminal line and checks its settings, its data in both directions and
// the ways it can end. The fixture opens the port on the slave path, the tests talk to it through
// the master, and the receiver pumps the port's messages on the test's thread. A port that opened
// is ended by ShutDown and then by pumping until WM_COMM_CLOSE, after which the pointer must not
// be used. Tests that detach the mailbox delete the object themselves instead.
termios Settings(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

class PortOnPty : public ::testing::Test {
 protected:
  // Opens a new object on the pty with the dialog's line texts.
  CMycomm* Open(const std::string& baud = "19200") {
    auto* comm = new CMycomm(pty.slavePath(), baud, "None", "8 Bit", "1 Bit");
    // An open that fails starts no thread, so no WM_COMM_CLOSE will come to release the object and
    // it has to be deleted here.
    if (!comm->OpenPort(receiver.mailbox)) {
      ADD_FAILURE() << "OpenPort failed: " << comm->LastError();
      delete comm;
      return nullptr;
    }
    return comm;
  }

  // CLOSE as the main dialog does it: shut down, then release and delete on WM_COMM_CLOSE.
  void Close(CMycomm* comm) {
    // Counted before the shutdown because one receiver may serve several ports in a test: with one
    // close already seen, the wait is for the second. A failed assertion here leaves this helper,
    // not the calling test.
    const int closes = receiver.Count(WM_COMM_CLOSE);
    comm->ShutDown();
    ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) > closes; }));
  }

  PtyPair pty;
  Receiver receiver;
};

// The text goes to the constructor and the rate is what the line must then run at. They are
// separate since a text need not name its own rate: "28800" runs at 38400.
struct RateRow {
  const char* name;
  const char* text;
  uint32_t rate;
};

class LineAfterOpening : public PortOnPty, public ::testing::WithParamInterface<RateRow> {};

TEST_P(LineAfterOpening, IsRaw8N1AtTheChosenRateWithoutSoftwareFlowControl) {
  // Hardware flow control is the port's own business and must survive the opening.
  termios before = Settings(pty.slave());
  // Apart from CRTSCTS, these flags are the opposite of what the port must set, so the checks
  // below cannot pass merely because the terminal started out right.
  before.c_cflag |= CRTSCTS | CSTOPB | PARODD;
  before.c_iflag |= IXON | IXOFF | ICRNL;
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);

  CMycomm* comm = Open(GetParam().text);
  ASSERT_NE(comm, nullptr);
  // Terminal settings belong to the terminal, not to a descriptor, so what the port set through
  // its own descriptor can be read through the pair's slave descriptor.
  const termios t = Settings(pty.slave());
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(GetLineRate(pty.slave()), GetParam().rate);
  Close(comm);
}

INSTANTIATE_TEST_SUITE_P(Rates, LineAfterOpening,
                         ::testing::Values(RateRow{"Baud9600", "9600", 9600},
                                           RateRow{"Baud19200", "19200", 19200},
                                           RateRow{"Baud115200", "115200", 115200},
                                           RateRow{"Baud28800Runs38400", "28800", 38400},
                                           RateRow{"Baud14400WithoutConstant", "14400", 14400},
                                           RateRow{"Baud56000WithoutConstant", "56000", 56000}),
                         [](const auto& row) { return row.param.name; });

TEST_F(PortOnPty, TextsThatMatchNoRowLeaveThePortsOwnSettings) {
  // A pty always runs CS8 without a parity bit, so only what it keeps can show here.
  termios before = Settings(pty.slave());
  before.c_cflag |= PARODD | CSTOPB;
  // 4800 is not the rate in the text passed below, so finding it afterwards shows that the port
  // kept what it had.
  cfsetispeed(&before, B4800);
  cfsetospeed(&before, B4800);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);

  // Each text misses its row narrowly: a trailing space after 19200, a small n or b in the others.
  // An unmatched text is no error, so the opening succeeds.
  auto* comm = new CMycomm(pty.slavePath(), "19200 ", "none", "8 bit", "1 bit");
  ASSERT_TRUE(comm->OpenPort(receiver.mailbox)) << comm->LastError();
  const termios t = Settings(pty.slave());
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
  EXPECT_EQ(GetLineRate(pty.slave()), 4800u);
  EXPECT_EQ(t.c_lflag & ICANON, 0u) << "raw mode applies whatever the texts";
  Close(comm);
}

TEST_F(PortOnPty, ASecondOpeningOfTheSamePortFailsAndStartsNoThread) {
  CMycomm* first = Open();
  ASSERT_NE(first, nullptr);
  Receiver other;
  auto* second = new CMycomm(pty.slavePath(), "19200", "None", "8 Bit", "1 Bit");
  EXPECT_FALSE(second->OpenPort(other.mailbox));
  EXPECT_EQ(second->LastError(), "Device or resource busy");
  delete second;  // no thread to wait for, no shutdown pause
  // Gives a stray thread 100 ms to send something; without this pumping, a message could be
  // waiting unseen and the check would still pass.
  other.PumpFor(milliseconds(100));
  EXPECT_TRUE(other.messages.empty());

  // The text is 10 bytes long, the size awaited below. Its arrival shows that the refused second
  // opening did not disturb the first port's reader.
  ASSERT_TRUE(pty.Write(std::string("still mine")));
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.received.size() == 10; }));
  Close(first);
}

TEST_F(PortOnPty, ThePortCanBeOpenedAgainOnceTheFirstObjectIsGone) {
  // Close returns once WM_COMM_CLOSE has been handled, so the first object has given up the port
  // before the next opening asks for it.
  Close(Open());
  CMycomm* again = Open();
  ASSERT_NE(again, nullptr);
  Close(again);
}

struct BadPathRow {
  const char* name;
  std::string path;
  std::string error;
};

class OpeningFails : public ::testing::TestWithParam<BadPathRow> {};

TEST_P(OpeningFails, WithTheReasonAndNothingLeftRunning) {
  Receiver receiver;
  auto* comm = new CMycomm(GetParam().path, "19200", "None", "8 Bit", "1 Bit");
  EXPECT_FALSE(comm->OpenPort(receiver.mailbox));
  EXPECT_EQ(comm->LastError(), GetParam().error);
  // A port that did not open must refuse a write by returning false.
  EXPECT_FALSE(comm->WriteBytes(reinterpret_cast<const uint8_t*>("x"), 1));
  const auto start = Clock::now();
  delete comm;
  EXPECT_LT(Clock::now() - start, kNoPause) << "nothing open, so no shutdown pause";
  receiver.PumpFor(milliseconds(50));
  EXPECT_TRUE(receiver.messages.empty());
}

// The expected errors come from two places. /dev/null can be opened but is no terminal, so the
// port's own wording is expected; the other three fail in the open itself and give the system's
// text, with an empty path counting as a missing file and a directory refused because it cannot be
// opened for writing.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpeningFails,
    ::testing::Values(BadPathRow{"MissingDevice", "/dev/vornel-no-such-port",
                                 "No such file or directory"},
                      BadPathRow{"NotATerminal", "/dev/null", "not a serial port"},
                      BadPathRow{"NoPortChosen", "", "No such file or directory"},
                      BadPathRow{"Directory", "/dev/", "Is a directory"}),
    [](const auto& row) { return row.param.name; });

TEST_F(PortOnPty, RequestBytesArriveIntact) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  // Every byte value, including those a cooked line would eat or translate.
  std::vector<uint8_t> request(256);
  // Output processing, for instance, could turn 0x0A into 0x0D 0x0A, and the bytes read at the
  // master would no longer match the request.
  for (int i = 0; i < 256; ++i) request[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_TRUE(comm->WriteBytes(request.data(), static_cast<int>(request.size())));
  EXPECT_EQ(pty.Read(request.size()), request);
  Close(comm);
}

TEST_F(PortOnPty, ReceivedBurstsReachTheQueueInOrder) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  const std::vector<uint8_t> first = Pattern(11, 1);
  const std::vector<uint8_t> second = Pattern(3000, 2);
  ASSERT_TRUE(pty.Write(first));
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.received.size() == first.size(); }));
  // Sent only after the first burst has arrived, so the reader must go back to waiting and pick up
  // new data in between.
  ASSERT_TRUE(pty.Write(second));
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  // The 3000 bytes may come in several passes, so the test waits for the total of 3011 and
  // compares the whole, not each message.
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.received.size() >= expected.size(); }));
  EXPECT_EQ(receiver.received, expected);
  for (const Message& m : receiver.messages) {
    if (m.message == WM_COMM_READ) {
      EXPECT_GT(m.wParam, 0u);
    }
  }
  Close(comm);
}

TEST_F(PortOnPty, ShutDownEndsTheWaitingReaderAndCloseIsHandledAfterThePause) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  bool shutDownReturned = false;
  bool closeAfterShutDown = false;
  // The flag shows whether ShutDown had returned when the close was handled. Both lambda and test
  // body run on this thread, so plain bools are enough.
  receiver.onMessage = [&](const Message& m) {
    if (m.message == WM_COMM_CLOSE) closeAfterShutDown = shutDownReturned;
  };
  const auto start = Clock::now();
  comm->ShutDown();
  const auto paused = Clock::now() - start;
  shutDownReturned = true;
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) == 1; }));
  // The pause is nominally 500 ms; the bound is 20 ms lower to allow for timer granularity.
  EXPECT_GE(paused, milliseconds(480));
  EXPECT_TRUE(closeAfterShutDown);
  // The close must be the last message, handled on the pumping thread and not on the reader's.
  EXPECT_EQ(receiver.messages.back().thread, std::this_thread::get_id());
  EXPECT_EQ(receiver.Count(WM_COMM_READ), 0);
}

TEST_F(PortOnPty, ASecondShutDownReturnsAtOnce) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  // The object stays valid for the second call because nothing is pumped between the two:
  // WM_COMM_CLOSE, which leads to its deletion, is still undelivered.
  comm->ShutDown();
  const auto start = Clock::now();
  comm->ShutDown();
  EXPECT_LT(Clock::now() - start, kNoPause);
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) == 1; }));
}

TEST_F(PortOnPty, AWriteNobodyReadsGivesUpAfterItsLimitInsteadOfHanging) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  // 200 chunks of 4096 bytes come to 819200, far more than a pty buffers, so a write must be
  // refused before the loop runs out.
  const std::vector<uint8_t> chunk = Pattern(4096);
  bool refused = false;
  Clock::duration refusedAfter{};
  // The pty holds a few pages; the master never reads, so writes soon stall.
  for (int i = 0; i < 200 && !refused; ++i) {
    const auto start = Clock::now();
    refused = !comm->WriteBytes(chunk.data(), static_cast<int>(chunk.size()));
    // Overwritten on each pass, so after the loop it holds the time of the refused write alone and
    // not of the quick ones before it.
    refusedAfter = Clock::now() - start;
  }
  ASSERT_TRUE(refused);
  EXPECT_GE(refusedAfter, milliseconds(900)) << "the write waits out its limit first";
  Close(comm);
}

TEST_F(PortOnPty, PullingThePlugIsReportedOnceAndLeavesTheProcessIdle) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  ::testing::internal::CaptureStderr();
  pty.CloseMaster();
  // Kept in a variable and asserted later: an assertion here would leave the test with stderr
  // still captured.
  const bool lost = receiver.PumpUntil([&] { return receiver.Count(WM_COMM_LOST) == 1; });

  // A busy loop would burn a second or more of CPU here; an idle reader next to nothing.
  const double cpuBefore = ProcessCpuSeconds();
  // Pumping goes on for two seconds so that a repeated loss message would be counted too. The
  // limit of 0.2 s of CPU is a tenth of that time.
  receiver.PumpFor(milliseconds(2000));
  const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
  const std::string trace = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(lost);
  EXPECT_EQ(receiver.Count(WM_COMM_LOST), 1);
  EXPECT_LT(cpuUsed, 0.2);
  EXPECT_THAT(trace, ::testing::HasSubstr("lost"));
  EXPECT_FALSE(comm->WriteBytes(reinterpret_cast<const uint8_t*>("x"), 1));
  // A lost port is still an open object: it needs the same shutdown and close message as a working
  // one.
  Close(comm);

  // The adapter is back (a new pty here): a new opening works.
  PtyPair fresh;
  auto* again = new CMycomm(fresh.slavePath(), "19200", "None", "8 Bit", "1 Bit");
  ASSERT_TRUE(again->OpenPort(receiver.mailbox)) << again->LastError();
  ASSERT_TRUE(fresh.Write(std::string("back")));
  // No bytes were sent on the first pty, so the four received can only be "back" from the new one.
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.received.size() == 4; }));
  Close(again);
}

TEST_F(PortOnPty, DeletingAnOpenObjectAfterTheReceiverLeftShutsDownAndWaitsForTheReader) {
  CMycomm* comm = Open();
  ASSERT_NE(comm, nullptr);
  // Leaves data for the reader, which may therefore be inside a send when the mailbox is detached.
  // The delete has to cope with that as well as with an idle reader.
  ASSERT_TRUE(pty.Write(std::string("unread")));
  receiver.mailbox->Detach();
  const auto start = Clock::now();
  delete comm;
  EXPECT_GE(Clock::now() - start, milliseconds(480)) << "the shutdown pause ran";
  // The port is free again: the reader is gone and the descriptor closed.
  auto* again = new CMycomm(pty.slavePath(), "19200", "None", "8 Bit", "1 Bit");
  Receiver other;
  EXPECT_TRUE(again->OpenPort(other.mailbox)) << again->LastError();
  // Detach comes before delete because the destructor waits for the reader on this thread. With
  // the mailbox attached, the reader's last send would wait for this same thread to dispatch it,
  // and neither would go on.
  other.mailbox->Detach();
  delete again;
}

}  // namespace
}  // namespace vornel::test
