// The hand-off between worker threads and the thread that owns a receiver: synchronous
// sends and posted callbacks.
#include "platform/notify_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "tests/support/wait_ready.h"

namespace vornel {
namespace {

bool Readable(int waitable, int timeoutMs) {
  return test::WaitReady(waitable, timeoutMs);
}

// Stands for a receiver. The thread that builds it, here the test's own, is the owner's thread.
// The handler captures this, so an Owner must stay where it was built. The mailbox is declared
// last: what the handler writes to exists before it and outlives it.
struct Owner {
  std::thread::id handlerThread;
  std::vector<unsigned> seen;
  std::shared_ptr<NotifyMailbox> mailbox =
      std::make_shared<NotifyMailbox>([this](unsigned message, uintptr_t wParam, intptr_t lParam) {
        handlerThread = std::this_thread::get_id();
        seen.push_back(message);
        // A sum, so the sender can tell a real answer from the 0 of a detached mailbox: 40 and 2
        // give 42.
        return static_cast<intptr_t>(wParam) + lParam;
      });
};

TEST(NotifyMailbox, TheHandlerRunsOnTheOwnersThreadAndItsResultReachesTheSender) {
  Owner owner;
  // The async policy forces a thread of its own; a deferred call would run inside get() on this
  // thread and would not test the hand-off.
  auto sent = std::async(std::launch::async, [&] { return owner.mailbox->Send(7, 40, 2); });
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 10000)) << "a waiting call makes the fd readable";
  owner.mailbox->Dispatch();
  EXPECT_EQ(sent.get(), 42);
  EXPECT_EQ(owner.handlerThread, std::this_thread::get_id());
  EXPECT_EQ(owner.seen, std::vector<unsigned>{7});
}

TEST(NotifyMailbox, ASendOnTheOwnersThreadRunsTheHandlerAtOnce) {
  Owner owner;
  // No Dispatch follows. If this call queued and waited like one from a worker, the only thread
  // able to serve it would be blocked.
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
  // Time for the sender to return too early if it did not wait; the flag is atomic because two
  // threads use it.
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
  // Without this the sender would wait for a Dispatch that is not coming. It gets 0 instead of the
  // 42 the handler would have given.
  owner.mailbox->Detach();
  EXPECT_EQ(sent.get(), 0);
  owner.mailbox->Dispatch();
  EXPECT_TRUE(owner.seen.empty()) << "a detached receiver handles nothing";
}

TEST(NotifyMailbox, SendsAfterDetachReturnZeroAtOnceFromAnyThread) {
  Owner owner;
  owner.mailbox->Detach();
  EXPECT_TRUE(owner.mailbox->detached());
  // Checked from a worker and then from the owner's thread, since the two take different ways
  // through Send.
  EXPECT_EQ(std::async(std::launch::async, [&] { return owner.mailbox->Send(1, 1, 1); }).get(), 0);
  EXPECT_EQ(owner.mailbox->Send(1, 1, 1), 0);
  EXPECT_TRUE(owner.seen.empty());
}

TEST(NotifyMailbox, CallsFromSeveralSendersAreEachHandledOnceInTheirOrder) {
  constexpr int kSenders = 3;
  constexpr int kCalls = 200;
  // Needs no lock: the handler runs on the thread that calls Dispatch, and the same thread reads
  // the lists.
  std::vector<std::vector<uintptr_t>> perSender(kSenders);
  auto mailbox = std::make_shared<NotifyMailbox>([&](unsigned message, uintptr_t wParam, intptr_t) {
    perSender[message].push_back(wParam);
    return static_cast<intptr_t>(wParam * 2);
  });
  std::atomic<int> wrongResults{0};
  std::vector<std::thread> senders;
  for (unsigned s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (uintptr_t i = 0; i < kCalls; ++i) {
        // The answer depends on i, so a sender that got the answer to another number would notice.
        if (mailbox->Send(s, i, 0) != static_cast<intptr_t>(i * 2)) ++wrongResults;
      }
    });
  }
  std::size_t handled = 0;
  // The senders are joined after this loop, not before: each waits inside Send until Dispatch has
  // run, so an early join would hang. The count is taken afresh each time, up to 3 * 200 = 600.
  while (handled < kSenders * kCalls) {
    if (Readable(mailbox->fd(), 10000)) mailbox->Dispatch();
    handled = 0;
    for (const auto& calls : perSender) handled += calls.size();
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(wrongResults.load(), 0);
  for (const auto& calls : perSender) {
    ASSERT_EQ(calls.size(), std::size_t{kCalls});
    for (uintptr_t i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i], i);
  }
}

TEST(NotifyMailboxPost, ACallbackRunsOnTheOwnersThreadAtDispatchAndTheWorkerGoesOn) {
  Owner owner;
  std::thread::id ranOn;
  std::thread worker(
      [&] { EXPECT_TRUE(owner.mailbox->Post([&] { ranOn = std::this_thread::get_id(); })); });
  // Would hang if Post waited as Send does, because Dispatch comes later on this same thread.
  worker.join();  // the post did not wait for the owner
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 10000));
  EXPECT_EQ(ranOn, std::thread::id{}) << "nothing runs before Dispatch";
  owner.mailbox->Dispatch();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(Readable(owner.mailbox->fd(), 0)) << "nothing left to dispatch";
}

TEST(NotifyMailboxPost, APostOnTheOwnersThreadWaitsForDispatch) {
  Owner owner;
  bool ran = false;
  // Unlike Send, which runs the handler at once here, Post queues even on the owner's thread, so a
  // callback does not run in the middle of the code that posted it.
  EXPECT_TRUE(owner.mailbox->Post([&] { ran = true; }));
  EXPECT_FALSE(ran);
  ASSERT_TRUE(Readable(owner.mailbox->fd(), 0));
  owner.mailbox->Dispatch();
  EXPECT_TRUE(ran);
}

TEST(NotifyMailboxPost, PostsAndSendsOfOneWorkerAreHandledInTheOrderTheyWereQueued) {
  std::vector<std::string> seen;
  auto mailbox = std::make_shared<NotifyMailbox>([&](unsigned message, uintptr_t, intptr_t) {
    seen.push_back("send " + std::to_string(message));
    return intptr_t{0};
  });
  std::atomic<int> step{0};
  std::thread worker([&] {
    mailbox->Post([&] { seen.push_back("post 1"); });
    mailbox->Post([&] { seen.push_back("post 2"); });
    // Returns only after the owner has handled it, so post 4 is not even queued until the first
    // three entries are in seen.
    mailbox->Send(3, 0, 0);  // waits, behind the two posts
    mailbox->Post([&] { seen.push_back("post 4"); });
    step = 2;
  });
  while (step.load() < 2) {
    if (Readable(mailbox->fd(), 10000)) mailbox->Dispatch();
  }
  worker.join();
  // The loop may end as soon as step is 2, with post 4 still queued. After the join no more can
  // arrive, so one last Dispatch is enough.
  if (Readable(mailbox->fd(), 0)) mailbox->Dispatch();
  EXPECT_EQ(seen, (std::vector<std::string>{"post 1", "post 2", "send 3", "post 4"}));
}

TEST(NotifyMailboxPost, DetachDropsQueuedAndLaterCallbacksWithoutRunningThem) {
  Owner owner;
  int ran = 0;
  auto held = std::make_shared<int>(0);  // what a dropped callback holds is let go
  // The callback holds a second reference to held, and the join makes sure it is queued before
  // Detach.
  std::thread([&] { owner.mailbox->Post([&ran, held] { ++ran; }); }).join();
  owner.mailbox->Detach();
  // Back to 1: Detach destroys the queued callback itself and does not leave that to a later
  // Dispatch.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(owner.mailbox->Post([&ran] { ++ran; }));
  EXPECT_FALSE(
      std::async(std::launch::async, [&] { return owner.mailbox->Post([&ran] { ++ran; }); }).get());
  owner.mailbox->Dispatch();
  EXPECT_EQ(ran, 0);
}

TEST(NotifyMailboxPost, ManyPostsFromSeveralWorkersRunOnceEachInEachWorkersOrder) {
  constexpr int kWorkers = 4;
  constexpr int kPosts = 2000;
  std::vector<std::vector<int>> perWorker(kWorkers);  // touched on the owner's thread only
  auto mailbox = std::make_shared<NotifyMailbox>();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kPosts; ++i) {
        // Every callback owns its text, which has to live until the owner runs it, perhaps long
        // after the worker's loop has moved on.
        auto payload = std::make_shared<std::string>(std::to_string(i));
        mailbox->Post([&perWorker, w, payload] { perWorker[w].push_back(std::stoi(*payload)); });
      }
    });
  }
  std::size_t handled = 0;
  // 4 * 2000 = 8000 callbacks. One Dispatch may handle many, so the lists are counted rather than
  // the wake-ups.
  while (handled < std::size_t{kWorkers} * kPosts) {
    if (Readable(mailbox->fd(), 10000)) mailbox->Dispatch();
    handled = 0;
    for (const auto& posts : perWorker) handled += posts.size();
  }
  for (std::thread& t : workers) t.join();
  for (const auto& posts : perWorker) {
    ASSERT_EQ(posts.size(), std::size_t{kPosts});
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(posts[i], i);
  }
  // Posts work without a handler, as they bring their own code. Send has nothing to call and gives
  // 0, not the 3 a caller might mistake for an answer.
  EXPECT_EQ(mailbox->Send(1, 2, 3), 0) << "a mailbox without a handler answers 0";
}

}  // namespace
}  // namespace vornel
