#include "publish/network_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/publish/loopback_pair.h"

namespace vornel::publish {
namespace {

using Woken = NetworkWait::Woken;

// Long enough that only a lost wake or a missed socket state reaches it.
constexpr int kLongMs = 30000;

struct SocketCase {
  const char* name;
  std::function<void(LoopbackPair&)> before;  // what happens before the wait
  bool wantWrite;
  int timeoutMs;
  Woken expected;
};

class SocketStates : public testing::TestWithParam<SocketCase> {};

TEST_P(SocketStates, EndTheWaitAsTheyShould) {
  const SocketCase& c = GetParam();
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  LoopbackPair pair;
  c.before(pair);
  EXPECT_EQ(wait.Wait(pair.waited(), c.wantWrite, c.timeoutMs), c.expected);
  // A state that lasts is seen again by the next wait, not only when it arose.
  EXPECT_EQ(wait.Wait(pair.waited(), c.wantWrite, c.timeoutMs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NetworkWait, SocketStates,
    testing::Values(SocketCase{"DataAlreadyWaitingIsSeen",
                               [](LoopbackPair& p) { p.SendFromFar("x"); }, false, kLongMs,
                               Woken::kSocket},
                    SocketCase{"RoomToWriteIsSeenWhenWritingIsWanted", [](LoopbackPair&) {}, true,
                               kLongMs, Woken::kSocket},
                    SocketCase{"APeersCloseIsSeen", [](LoopbackPair& p) { p.CloseFar(); }, false,
                               kLongMs, Woken::kSocket},
                    SocketCase{"AQuietSocketLetsTheWaitRunOut", [](LoopbackPair&) {}, false, 20,
                               Woken::kTimeout}),
    [](const testing::TestParamInfo<SocketCase>& row) { return row.param.name; });

TEST(NetworkWait, AWakeGivenBeforeTheWaitIsKeptAndTakenOnce) {
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  LoopbackPair pair;
  wait.Wake();
  wait.Wake();
  EXPECT_EQ(wait.Wait(pair.waited(), false, kLongMs), Woken::kWake);
  EXPECT_EQ(wait.Wait(pair.waited(), false, 20), Woken::kTimeout);
}

TEST(NetworkWait, AWakeFromAnotherThreadEndsAWaitWithOrWithoutASocket) {
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  LoopbackPair pair;
  for (const int socket : {pair.waited(), -1}) {
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wait.Wake();
    });
    EXPECT_EQ(wait.Wait(socket, false, kLongMs), Woken::kWake) << "socket " << socket;
    waker.join();
  }
}

TEST(NetworkWait, DataArrivingDuringTheWaitEndsIt) {
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  LoopbackPair pair;
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pair.SendFromFar("x");
  });
  EXPECT_EQ(wait.Wait(pair.waited(), false, kLongMs), Woken::kSocket);
  sender.join();
}

TEST(NetworkWait, ARefusedConnectionAttemptEndsTheWaitWithItsCauseWhereOnlyTheWaitSeesIt) {
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  RefusedAttempt attempt;
  // libmosquitto wants nothing written while it connects.
  EXPECT_EQ(wait.Wait(attempt.socket(), false, kLongMs), Woken::kSocket);
  EXPECT_EQ(wait.connectError(), RefusedAttempt::ExpectedConnectError());
}

TEST(NetworkWait, WithoutASocketOnlyAWakeEndsTheWaitEarly) {
  NetworkWait wait;
  ASSERT_EQ(wait.Open(), "");
  EXPECT_EQ(wait.Wait(-1, true, 20), Woken::kTimeout);
}

}  // namespace
}  // namespace vornel::publish
