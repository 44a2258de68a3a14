// The reader loop and the receive queue, driven by a scripted device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "comm/mycomm.h"
#include "platform/error_text.h"
#include "protocol/poll_settings.h"
#include "tests/comm/fake_serial_device.h"
#include "tests/comm/receiver.h"
#include "tests/support/trace_capture.h"

namespace vornel::test {
namespace {

using ::testing::ElementsAre;

// Drives the reader thread of CMycomm from a scripted line and checks how bursts enter the receive
// queue, how they are taken out and how the reader ends. The receiver is told not to take bytes on
// WM_COMM_READ, so they pile up until a test calls TakeBytes, and the count in each message is the
// queue's total, not the burst's size. Sends block the reader until the test pumps, so waiting for
// a read between two pushes keeps them in separate passes. SetUp opens the port and TearDown
// closes it unless the test already has.
class ReaderWithFakeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver.takeOnRead = false;
    comm = new CMycomm(std::make_unique<FakeSerialDevice>(line), "19200", "None", "8 Bit", "1 Bit");
    ASSERT_TRUE(comm->OpenPort(receiver.mailbox)) << comm->LastError();
  }

  void TearDown() override {
    // Tests that end the object themselves set closed; comm then points to a deleted object and
    // must not be touched.
    if (!closed) {
      comm->ShutDown();
      ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) == 1; }));
    }
  }

  // Waits for the n-th WM_COMM_READ.
  bool AwaitReads(std::size_t n) {
    // The number is counted from the start of the test, not from the last call: after two reads,
    // the next one is awaited with 3.
    return receiver.PumpUntil([&] { return receiver.ReadCounts().size() >= n; });
  }

  std::vector<uint8_t> TakeAll() {
    std::vector<uint8_t> all;
    uint8_t chunk[CMycomm::kMaxBurst];
    // TakeBytes gives 0 on an empty queue and -1 for a refused length, and either ends the loop.
    for (int n; (n = comm->TakeBytes(chunk, CMycomm::kMaxBurst)) > 0;) {
      all.insert(all.end(), chunk, chunk + n);
    }
    return all;
  }

  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  Receiver receiver;
  CMycomm* comm = nullptr;
  bool closed = false;
};

TEST_F(ReaderWithFakeDevice, MoreThanOneBurstWaitingIsReadInPassesOfAtMost50000Bytes) {
  const std::vector<uint8_t> sent = Pattern(60000);
  line->Push(sent);
  ASSERT_TRUE(AwaitReads(2));
  // The first pass takes 50000 bytes and the second the other 10000; the second message says 60000
  // because nothing was taken in between.
  EXPECT_THAT(receiver.ReadCounts(), ElementsAre(50000u, 60000u));
  EXPECT_EQ(TakeAll(), sent);
}

TEST_F(ReaderWithFakeDevice, ABurstThatOverfillsTheQueueKeepsWhatFitsAndDropsTheRest) {
  const std::vector<uint8_t> first = Pattern(50000, 1);
  const std::vector<uint8_t> second = Pattern(49990, 2);
  const std::vector<uint8_t> third = Pattern(20, 3);
  line->Push(first);
  // Each burst must be read before the next is pushed, or the driver would join them and the
  // passes would split elsewhere.
  ASSERT_TRUE(AwaitReads(1));
  line->Push(second);
  ASSERT_TRUE(AwaitReads(2));
  line->Push(third);
  ASSERT_TRUE(AwaitReads(3));
  // A full queue drops the next burst whole and still says how much it holds.
  line->Push(Pattern(7, 4));
  ASSERT_TRUE(AwaitReads(4));
  // The queue holds 100000 bytes. After 50000 and 49990 there is room for 10, so the 20-byte burst
  // fills it and the 7 bytes after that change nothing.
  EXPECT_THAT(receiver.ReadCounts(), ElementsAre(50000u, 99990u, 100000u, 100000u));

  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  // The front of the third burst is kept and its last 10 bytes are lost; what was queued earlier
  // is not pushed out.
  expected.insert(expected.end(), third.begin(), third.begin() + 10);
  EXPECT_EQ(TakeAll(), expected);
}

TEST_F(ReaderWithFakeDevice, BytesDroppedForWantOfRoomAreCountedAndOnlyThose) {
  line->Push(Pattern(50000, 1));
  // No wait is needed between these two. Even if the driver joins them to 99995 bytes, the 50000
  // limit splits them into the same two passes.
  line->Push(Pattern(49995, 2));
  ASSERT_TRUE(AwaitReads(2));
  EXPECT_EQ(comm->DroppedBytes(), 0u) << "a queue filled to 99995 drops nothing";

  line->Push(Pattern(8, 3));  // 5 fit, 3 dropped
  ASSERT_TRUE(AwaitReads(3));
  EXPECT_EQ(comm->DroppedBytes(), 3u);
  line->Push(Pattern(40000, 4));  // a full queue drops the burst whole
  ASSERT_TRUE(AwaitReads(4));
  // The counter adds up over the life of the port: 3 from the burst before and 40000 from this
  // one.
  EXPECT_EQ(comm->DroppedBytes(), 40003u);

  // Taking makes room again: what fits is no longer counted.
  uint8_t chunk[100];
  ASSERT_EQ(comm->TakeBytes(chunk, 100), 100);
  line->Push(Pattern(60, 5));
  ASSERT_TRUE(AwaitReads(5));
  EXPECT_EQ(comm->DroppedBytes(), 40003u);
  // 100000 less the 100 taken is 99900, and the 60 new bytes fit.
  EXPECT_EQ(receiver.ReadCounts().back(), 99960u);
}

TEST_F(ReaderWithFakeDevice, APassWhoseReadBringsNothingStillNotifiesTheUnchangedCount) {
  line->Push(Pattern(3));
  ASSERT_TRUE(AwaitReads(1));
  TraceCapture trace;
  // Set before the push, so that the read for these 5 bytes is sure to be the one that fails.
  line->FailReads(1);
  line->Push(Pattern(5));
  ASSERT_TRUE(AwaitReads(3));
  // The failed pass repeats the old count of 3. The fake keeps the 5 bytes, so the following pass
  // reads them and the count becomes 8.
  EXPECT_THAT(receiver.ReadCounts(), ElementsAre(3u, 3u, 8u));
  // The fixed line, then what failed and why, in the system's words.
  EXPECT_THAT(trace.text(), ::testing::HasSubstr("Error in ReadFile\n  read: " +
                                                 SystemErrorText(EIO) + "\n"));
}

// Uses no fixture because the error must be in place before OpenPort configures the device, and
// the fixture's SetUp has opened the port by then.
TEST(ReaderSettings, SettingsThatDoNotTakeKeepThePortOpenAndSayWhy) {
  auto line = std::make_shared<FakeLine>();
  line->configureError = {"tcsetattr", EINVAL};
  Receiver receiver;
  TraceCapture trace;
  auto* comm =
      new CMycomm(std::make_unique<FakeSerialDevice>(line), "19200", "None", "8 Bit", "1 Bit");
  ASSERT_TRUE(comm->OpenPort(receiver.mailbox));
  EXPECT_EQ(trace.text(),
            "Serial port settings not applied: tcsetattr: " + SystemErrorText(EINVAL) + "\n");
  comm->ShutDown();
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) == 1; }));
}

TEST_F(ReaderWithFakeDevice, AnEventWithNothingWaitingSendsNoReadMessage) {
  line->PushEmptyEvent();
  line->PushEmptyEvent();
  line->Push(Pattern(4));
  ASSERT_TRUE(AwaitReads(1));
  // Empty events not yet used up when the bytes were read come after them. This time lets the
  // reader work through them, so a message sent for one would be counted.
  receiver.PumpFor(std::chrono::milliseconds(100));
  EXPECT_THAT(receiver.ReadCounts(), ElementsAre(4u));
}

TEST_F(ReaderWithFakeDevice, TakingPartOfTheQueueLeavesTheRestInOrder) {
  const std::vector<uint8_t> sent = Pattern(30);
  line->Push(sent);
  ASSERT_TRUE(AwaitReads(1));
  uint8_t buffer[64] = {};
  ASSERT_EQ(comm->TakeBytes(buffer, 10), 10);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10),
            std::vector<uint8_t>(sent.begin(), sent.begin() + 10));
  // Asks for 50 with only 20 left: a take returns what there is and does not wait for more.
  ASSERT_EQ(comm->TakeBytes(buffer, 50), 20);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 20),
            std::vector<uint8_t>(sent.begin() + 10, sent.end()));
  // A marker, so that the zero checked below must come from the empty take and not from earlier
  // contents.
  buffer[0] = 0xAA;
  EXPECT_EQ(comm->TakeBytes(buffer, 50), 0);
  EXPECT_EQ(buffer[0], 0) << "an empty take writes one zero byte";
}

TEST_F(ReaderWithFakeDevice, LengthsOutside1To50000AreRefusedAndTakeNothing) {
  line->Push(Pattern(5));
  ASSERT_TRUE(AwaitReads(1));
  uint8_t buffer[8] = {0x55};
  // Covers both edges, 0 and 50001, and values far beyond them. The buffer has just 8 bytes, which
  // is enough because a refused length must write nothing.
  for (int length : {0, -1, -50000, 50001, 100000}) {
    EXPECT_EQ(comm->TakeBytes(buffer, length), -1) << "length " << length;
  }
  EXPECT_EQ(buffer[0], 0x55) << "a refused take leaves the buffer alone";
  std::vector<uint8_t> big(CMycomm::kMaxBurst);
  // Getting all 5 bytes also shows that the refused calls before it removed none.
  EXPECT_EQ(comm->TakeBytes(big.data(), CMycomm::kMaxBurst), 5) << "50000 is a valid length";
}

TEST_F(ReaderWithFakeDevice, OpeningRaisesDtrAndShutDownDropsItAndEndsWithClose) {
  EXPECT_TRUE(line->Dtr());
  // Setting closed from the handler keeps TearDown from shutting down an object that the close
  // message has already released.
  receiver.onMessage = [&](const Message& m) {
    if (m.message == WM_COMM_CLOSE) closed = true;
  };
  comm->ShutDown();
  // Checked before any pumping: DTR is already low when ShutDown returns, not only after the close
  // has been handled.
  EXPECT_FALSE(line->Dtr());
  ASSERT_TRUE(receiver.PumpUntil([&] { return closed; }));
  EXPECT_EQ(receiver.Count(WM_COMM_CLOSE), 1);
}

TEST_F(ReaderWithFakeDevice, ADeviceThatGoesAwayIsReportedOnceAndCloseStillWorks) {
  TraceCapture trace;
  line->Unplug();
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_LOST) == 1; }));
  // The fake answers each further wait with kGone, so a reader that kept on waiting for events
  // would report the loss again within this time.
  receiver.PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(receiver.Count(WM_COMM_LOST), 1);
  comm->ShutDown();
  ASSERT_TRUE(receiver.PumpUntil([&] { return receiver.Count(WM_COMM_CLOSE) == 1; }));
  closed = true;
}

// The receiver goes away while the reader waits for it inside a send: the object is
// deleted without a CLOSE handler, and the destructor waits for the reader to end.
TEST_F(ReaderWithFakeDevice, DeletingAfterTheReceiverDetachedStopsAReaderBlockedInASend) {
  line->Push(Pattern(10));
  // Let the reader reach its send, which nobody dispatches.
  ASSERT_TRUE(test::WaitReady(receiver.mailbox->fd(), 10000));
  // Frees the reader from its send, which returns 0. Deleting first would lock up: the destructor
  // would wait for the reader while the reader waits for this thread to dispatch.
  receiver.mailbox->Detach();
  delete comm;
  closed = true;
  EXPECT_EQ(receiver.Count(WM_COMM_CLOSE), 0);
}

TEST_F(ReaderWithFakeDevice, DeletingAfterTheReceiverDetachedStopsAnIdleReader) {
  // The reader is in its device wait here, not in a send. The detach matters for its ending, when
  // a close message would otherwise have no one to dispatch it.
  receiver.mailbox->Detach();
  delete comm;
  closed = true;
  // The device is gone by now, but the test's own shared_ptr keeps the line, so the dropped DTR
  // can still be seen.
  EXPECT_FALSE(line->Dtr());
}

// The four texts go to the constructor and the four optionals are what Configure must receive. An
// empty optional means that the text matched no row and that setting of the port is left alone.
struct SettingsRow {
  const char* name;
  const char* baud;
  const char* parity;
  const char* dataBits;
  const char* stopBits;
  std::optional<uint32_t> rate;
  std::optional<Parity> parityValue;
  std::optional<int> bits;
  std::optional<StopBits> stop;
};

class SettingsTexts : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsTexts, MapToLineSettingsExactlyAndCaseSensitively) {
  const SettingsRow& row = GetParam();
  auto line = std::make_shared<FakeLine>();
  Receiver receiver;
  auto* comm = new CMycomm(std::make_unique<FakeSerialDevice>(line), row.baud, row.parity,
                           row.dataBits, row.stopBits);
  ASSERT_TRUE(comm->OpenPort(receiver.mailbox));
  {
    // The block ends the lock before the delete below. Shutting down takes the same mutex to drop
    // DTR and wake the reader, and a std::mutex held by this thread would block there.
    std::lock_guard lock(line->mutex);
    ASSERT_TRUE(line->configured.has_value());
    EXPECT_EQ(line->configured->baudRate, row.rate);
    EXPECT_EQ(line->configured->parity, row.parityValue);
    EXPECT_EQ(line->configured->dataBits, row.bits);
    EXPECT_EQ(line->configured->stopBits, row.stop);
  }
  receiver.mailbox->Detach();
  delete comm;
}

// The window lists these, in this order; each is a text of the baud table.
TEST(PollSettings, OfferedRatesAreTheMarkedRowsOfTheBaudTableInOrder) {
  // The rates are C strings, so they are turned into std::string to compare their characters and
  // not their addresses.
  EXPECT_EQ(std::vector<std::string>(kOfferedRates.begin(), kOfferedRates.end()),
            std::vector<std::string>({"9600", "19200", "115200"}));
  for (const char* rate : kOfferedRates) EXPECT_EQ(BaudRateForText(rate), std::stoul(rate));
}

// A slip in these texts would leave the port as it was, silently.
TEST(PollSettings, EveryOfferedRateWithTheLineTextsConfiguresItsOwnRateAt8N1) {
  // The default must be one of the offered rates, compared as text.
  EXPECT_NE(std::find_if(kOfferedRates.begin(), kOfferedRates.end(),
                         [](const char* rate) { return std::string_view(rate) == kDefaultRate; }),
            kOfferedRates.end());
  for (const char* rate : kOfferedRates) {
    // Names the rate in any failure below, since the loop checks them all in one test.
    SCOPED_TRACE(rate);
    auto line = std::make_shared<FakeLine>();
    Receiver receiver;
    auto* comm = new CMycomm(std::make_unique<FakeSerialDevice>(line), rate, kLineParity,
                             kLineDataBits, kLineStopBits);
    ASSERT_TRUE(comm->OpenPort(receiver.mailbox));
    {
      std::lock_guard lock(line->mutex);
      ASSERT_TRUE(line->configured.has_value());
      // An offered text must run at the very number it shows, which is not true of the whole
      // table: "28800" selects 38400.
      EXPECT_EQ(line->configured->baudRate, std::stoul(rate));
      EXPECT_EQ(line->configured->parity, Parity::kNone);
      EXPECT_EQ(line->configured->dataBits, 8);
      EXPECT_EQ(line->configured->stopBits, StopBits::kOne);
    }
    receiver.mailbox->Detach();
    delete comm;
  }
}

// The rows record what the table does, not what the texts suggest: 28800 and 33600 both select
// 38400, and PCI_9600 gives 1075. The last two rows show that a stray space, another letter case
// or an empty text sets nothing and still lets the port open.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsTexts,
    ::testing::Values(SettingsRow{"DialogTexts", "19200", "None", "8 Bit", "1 Bit", 19200,
                                  Parity::kNone, 8, StopBits::kOne},
                      SettingsRow{"Baud28800Selects38400", "28800", "Even", "7 Bit", "2 Bit", 38400,
                                  Parity::kEven, 7, StopBits::kTwo},
                      SettingsRow{"Baud33600Selects38400", "33600", "Odd", "8 Bit", "1.5 Bit",
                                  38400, Parity::kOdd, 8, StopBits::kOneAndHalf},
                      SettingsRow{"Pci500kSelects56000", "PCI_500K", "None", "8 Bit", "1 Bit",
                                  56000, Parity::kNone, 8, StopBits::kOne},
                      SettingsRow{"Pci9600Selects1075", "PCI_9600", "None", "8 Bit", "1 Bit", 1075,
                                  Parity::kNone, 8, StopBits::kOne},
                      SettingsRow{"RateWithoutConstant", "14400", "None", "8 Bit", "1 Bit", 14400,
                                  Parity::kNone, 8, StopBits::kOne},
                      SettingsRow{"TextsInOtherCaseOrWithSpacesMatchNoRow", "19200 ", "none",
                                  "8 bit", "1 bit", std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt},
                      SettingsRow{"EmptyTextsMatchNoRow", "", "", "", "", std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<SettingsRow>& row) { return row.param.name; });

}  // namespace
}  // namespace vornel::test
