// The synchronous hand-off between a worker thread and the thread that owns a receiver.
#include "comm/notify_mailbox.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <vector>

namespace vornel {
namespace {

// Checks the blocking call from a worker into a handler that runs on the owner's thread. Send from
// another thread makes the mailbox's fd readable and waits; the owner polls the fd and calls
// Dispatch, which runs the handler and hands its result back. Detach ends this for good: waiting
// and later sends return 0 and the handler is not run. The tests poll before they dispatch or
// detach, so that the sender is known to be waiting.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

// The handler captures this, so an Owner must stay where it was built. It returns the sum of both
// parameters, which lets a test tell a real result from the 0 of a detached mailbox: 40 and 2 give
// 42.
struct Owner {
  std::thread::id handlerThread;
  std::vector<unsigned> seen;
  std::shared_ptr<NotifyMailbox> mailbox =
      std::make_shared<NotifyMailbox>([this](unsigned message, uintptr_t wParam, intptr_t lParam) {
        handlerThread = std::this_thread::get_id();
        seen.push_back(message);
        return static_cast<intptr_t>(wParam) + lParam;
      });
};

TEST(NotifyMailbox, TheHandlerRunsOnTheOwnersThreadAndItsResultReachesTheSender) {
  Owner owner;
  // The async policy forces a second thread. A deferred call would run inside get() on the owner's
  // thread and never go through the fd.
  auto sent = std::async(std::launch::async, [&] { return owner.mailbox->Send(7, 40, 2); });
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 10000)) << "a waiting call makes the fd readable";
  owner.mailbox->Dispatch();
  EXPECT_EQ(sent.get(), 42);
  EXPECT_EQ(owner.handlerThread, std::this_thread::get_id());
  EXPECT_EQ(owner.seen, std::vector<unsigned>{7});
}

TEST(NotifyMailbox, ASendOnTheOwnersThreadRunsTheHandlerAtOnce) {
  Owner owner;
  // Nobody else could dispatch here: if the owner's own send queued and waited, this thread would
  // block forever.
  EXPECT_EQ(owner.mailbox->Send(1, 2, 3), 5);
  EXPECT_EQ(owner.seen, std::vector<unsigned>{1});
}

TEST(NotifyMailbox, TheSenderWaitsUntilTheHandlerHasRun) {
  Owner owner;
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    owner.mailbox->Send(1, 0, 0);
    returned = true;
  });
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  owner.mailbox->Dispatch();
  sender.join();
  EXPECT_TRUE(returned.load());
}

TEST(NotifyMailbox, DetachReleasesAWaitingSenderWithZero) {
  Owner owner;
  auto sent = std::async(std::launch::async, [&] { return owner.mailbox->Send(7, 40, 2); });
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 10000));
  owner.mailbox->Detach();
  EXPECT_EQ(sent.get(), 0);
  // The abandoned call must also be gone from the mailbox, or this late Dispatch would run it
  // after its sender had left.
  owner.mailbox->Dispatch();
  EXPECT_TRUE(owner.seen.empty()) << "a detached receiver handles nothing";
}

TEST(NotifyMailbox, SendsAfterDetachReturnZeroAtOnceFromAnyThread) {
  Owner owner;
  owner.mailbox->Detach();
  EXPECT_TRUE(owner.mailbox->detached());
  EXPECT_EQ(std::async(std::launch::async, [&] { return owner.mailbox->Send(1, 1, 1); }).get(), 0);
  EXPECT_EQ(owner.mailbox->Send(1, 1, 1), 0);
  EXPECT_TRUE(owner.seen.empty());
}

TEST(NotifyMailbox, CallsFromSeveralSendersAreEachHandledOnceInTheirOrder) {
  constexpr int kSenders = 3;
  constexpr int kCalls = 200;
  std::vector<std::vector<uintptr_t>> perSender(kSenders);
  // The message number doubles as the sender's index. The lists need no lock: the handler runs
  // only on this thread, inside Dispatch.
  auto mailbox = std::make_shared<NotifyMailbox>([&](unsigned message, uintptr_t wParam, intptr_t) {
    perSender[message].push_back(wParam);
    return static_cast<intptr_t>(wParam * 2);
  });
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> senders;
  for (unsigned s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (uintptr_t i = 0; i < kCalls; ++i) {
        // A doubled value comes back to each sender, so a result handed to the wrong one would
        // mostly show as a mismatch.
        if (mailbox->Send(s, i, 0) != static_cast<intptr_t>(i * 2)) ++wrongResults;
      }
    });
  }
  std::size_t handled = 0;
  while (handled < kSenders * kCalls) {
    if (Readable(mailbox->fd(), 10000)) mailbox->Dispatch();
    // Counted afresh after each round because one Dispatch may handle more than one call; the loop
    // ends at 3 times 200, or 600.
    handled = 0;
    for (const auto& calls : perSender) handled += calls.size();
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(wrongResults.load(), 0);
  for (const auto& calls : perSender) {
    ASSERT_EQ(calls.size(), std::size_t{kCalls});
    // Order is promised within one sender only; how the three interleave is left open.
    for (uintptr_t i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i], i);
  }
}

}  // namespace
}  // namespace vornel
