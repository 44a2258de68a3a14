// The device watch on a real inotify descriptor and the system's udev (which may not
// run here: then it must stay quiet, not fail).
#include "platform/device_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/port_return.h"
#include "platform/sim_announce.h"
#include "tests/support/cpu_time.h"
#include "tests/support/pty_pair.h"

namespace vornel {
namespace {

using test::ProcessCpuSeconds;

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::IsEmpty;
using Kind = DeviceChange::Kind;

// True only when there is something to read; a timeout, a failed poll or an error event alone
// gives false. A wait of 0 just looks at the present state.
bool Readable(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN) != 0;
}

// Gives every test a folder of its own under /tmp. The announce folder inside it is only named,
// not made, so that tests can see who creates it and how.
class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must not be a pointer to a literal.
    char pattern[] = "/tmp/vornel-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    announceDir = (root / "announce").string();
  }
  void TearDown() override { fs::remove_all(root); }

  // Returns a value, so it cannot use ASSERT, which needs a void function; callers check for null
  // themselves before they go on.
  std::unique_ptr<DeviceWatch> OpenWatch() {
    std::string error;
    auto watch = DeviceWatch::Open(announceDir, &error);
    EXPECT_NE(watch, nullptr) << error;
    return watch;
  }

  // Drains whenever the watch is readable until `wanted` came or five seconds passed.
  std::vector<DeviceChange> DrainUntil(DeviceWatch& watch, const DeviceChange& wanted) {
    std::vector<DeviceChange> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // Waits in short slices so that the deadline is looked at again even when nothing arrives.
      if (!Readable(watch.fd(), 100)) continue;
      for (const DeviceChange& change : watch.Drain()) all.push_back(change);
      // Other devices may report in between, so the wanted change is searched for among everything
      // gathered. At the deadline the list is returned as it is, and the caller's matcher prints
      // what did come.
      if (std::find(all.begin(), all.end(), wanted) != all.end()) break;
    }
    return all;
  }

  fs::path root;
  std::string announceDir;
};

TEST_F(Watching, TheFolderIsMadeForUsAloneWhenMissing) {
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(announceDir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: everything for the owner, nothing
  // for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(Watching, AnnouncingAndWithdrawingASimulatorMakeTheWatchReadable) {
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  // The watch has just made the folder; that must not show up as a change.
  EXPECT_FALSE(Readable(watch->fd(), 0));

  test::PtyPair pty;
  // Announce returns the name it gave. The checks that follow look for SIM7, so it must be the one
  // asked for.
  ASSERT_EQ(Announce(announceDir, pty.slavePath(), "SIM7"), "SIM7");
  EXPECT_THAT(DrainUntil(*watch, {Kind::kAdded, "SIM7", true}),
              Contains(DeviceChange{Kind::kAdded, "SIM7", true}));
  EXPECT_FALSE(Readable(watch->fd(), 0)) << "drained";

  Withdraw(announceDir, "SIM7");
  EXPECT_THAT(DrainUntil(*watch, {Kind::kRemoved, "SIM7", true}),
              Contains(DeviceChange{Kind::kRemoved, "SIM7", true}));
}

TEST_F(Watching, AFolderRemovedFromUnderTheWatchIsMadeAndWatchedAgain) {
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  fs::remove_all(announceDir);
  ASSERT_TRUE(Readable(watch->fd(), 5000));
  // Making the folder again is the work of Drain, not of the removal: the removal only wakes the
  // descriptor. An owner that did not drain would watch a folder that no longer exists.
  watch->Drain();
  ASSERT_TRUE(fs::is_directory(announceDir));

  test::PtyPair pty;
  // Proves that the new folder is watched too, since a watch on the old one would not see this
  // announcement.
  ASSERT_EQ(Announce(announceDir, pty.slavePath(), "SIM2"), "SIM2");
  EXPECT_THAT(DrainUntil(*watch, {Kind::kAdded, "SIM2", true}),
              Contains(DeviceChange{Kind::kAdded, "SIM2", true}));
}

// Nothing happening: the descriptor stays quiet and waiting on it costs nothing. A
// watch that had to be polled would show as wake-ups and CPU time here.
TEST_F(Watching, NothingHappeningLeavesItQuietAndTheProcessIdle) {
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  // Where udev runs, events of other ttys may come; they must not read as changes here.
  watch->Drain();
  const double cpuBefore = ProcessCpuSeconds();
  int wakeUps = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    if (Readable(watch->fd(), 200)) {
      ++wakeUps;
      // Passes for an empty list and for real ttys; only a simulator's change would be wrong, as
      // none was announced.
      EXPECT_THAT(watch->Drain(),
                  ::testing::Each(::testing::Field(&DeviceChange::simulated, false)));
    }
  }
  // Three seconds of busy polling would use far more than 0.2 s of CPU time. The two wake-ups
  // allowed leave room for events of other devices.
  EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.2);
  EXPECT_LE(wakeUps, 2);
}

TEST_F(Watching, DeviceEventsComeFromUdevOrTheKernelWhereUdevDoesNotRun) {
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  // The daemon's control socket is taken as the sign that udev runs; the watch has to come to the
  // same answer.
  const bool udevRuns = access("/run/udev/control", F_OK) == 0;
  EXPECT_EQ(watch->deviceEventSource(), udevRuns ? "udev" : "kernel");
}

// The kernel sends an event again for an existing device when asked through its uevent
// file. Only where no udev runs (a container): a udev daemon would act on it.
TEST_F(Watching, ATtyAddedIsReportedByName) {
  if (getuid() != 0 || access("/run/udev/control", F_OK) == 0) {
    GTEST_SKIP() << "needs root and a machine without a udev daemon";
  }
  std::string tty;
  // Takes the first one whose uevent file can be written, since machines and containers differ in
  // which of them exist.
  for (const char* name : {"ttyS0", "tty0", "console"}) {
    if (access(("/sys/class/tty/" + std::string(name) + "/uevent").c_str(), W_OK) == 0) {
      tty = name;
      break;
    }
  }
  if (tty.empty()) GTEST_SKIP() << "no tty whose events can be asked for";
  // Opened before the event is asked for: kernel events go to those already listening and are not
  // kept for later.
  auto watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  {
    // The inner scope closes the stream, which flushes the text to the kernel before the wait
    // begins.
    std::ofstream uevent("/sys/class/tty/" + tty + "/uevent");
    uevent << "add\n";
  }
  EXPECT_THAT(DrainUntil(*watch, {Kind::kAdded, tty, false}),
              Contains(DeviceChange{Kind::kAdded, tty, false}));
}

TEST_F(Watching, AFolderOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  ASSERT_EQ(mkdir(announceDir.c_str(), 0700), 0);
  // A group of -1 leaves the group unchanged. The mode is still 0700, so only the owner is wrong,
  // and root could open the folder anyway: the refusal must come from a check of the owner.
  ASSERT_EQ(chown(announceDir.c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
  std::string error;
  EXPECT_EQ(DeviceWatch::Open(announceDir, &error), nullptr);
  EXPECT_THAT(error, ::testing::HasSubstr("Permission denied"));
}

TEST_F(Watching, ASimulatorAnnouncedAgainUnderItsNameIsFoundWhenTheWatchWakes) {
  PortSources sources;
  // This folder does not exist, which keeps the machine's real ttys out of the search.
  sources.sysfsRoot = (root / "no-sysfs").string();
  sources.announceDir = announceDir;
  auto lost = std::make_unique<test::PtyPair>();
  ASSERT_EQ(Announce(announceDir, lost->slavePath(), "SIM3"), "SIM3");
  // Taken while SIM3 is still announced, as the port has to be there to be described.
  const DeviceIdentity identity = IdentityOf(DescribePort("SIM3", sources));
  Withdraw(announceDir, "SIM3");
  lost.reset();

  std::string error;
  auto wait = PortReturn::Start(identity, sources, &error);
  ASSERT_NE(wait, nullptr) << error;
  // The port is away and nothing has changed yet, so the owner can go to sleep on the descriptor.
  EXPECT_EQ(wait->Look(), std::nullopt);
  EXPECT_FALSE(Readable(wait->fd(), 0));

  test::PtyPair other;
  ASSERT_EQ(Announce(announceDir, other.slavePath(), "SIM4"), "SIM4");
  ASSERT_TRUE(Readable(wait->fd(), 5000));
  // Look also uses up the wake-up; otherwise the next wait would return at once because of SIM4
  // and not because of SIM3.
  EXPECT_EQ(wait->Look(), std::nullopt) << "another simulator is not the one lost";

  test::PtyPair back;
  // A new pty under the old name counts as the same simulator.
  ASSERT_EQ(Announce(announceDir, back.slavePath(), "SIM3"), "SIM3");
  ASSERT_TRUE(Readable(wait->fd(), 5000));
  EXPECT_EQ(wait->Look(), "SIM3");
  EXPECT_FALSE(Readable(wait->fd(), 0));
}

TEST_F(Watching, ADeviceBackBeforeTheFirstLookIsFoundAtOnce) {
  PortSources sources;
  sources.sysfsRoot = (root / "no-sysfs").string();
  sources.announceDir = announceDir;
  DeviceIdentity identity;
  identity.kind = DeviceIdentity::Kind::kSimulator;
  identity.name = "SIM5";
  test::PtyPair pty;
  // Announced before the wait starts, so no event will tell of it. The first Look has to search
  // what is already there, or the owner would wait for a change that does not come.
  ASSERT_EQ(Announce(announceDir, pty.slavePath(), "SIM5"), "SIM5");
  std::string error;
  auto wait = PortReturn::Start(identity, sources, &error);
  ASSERT_NE(wait, nullptr) << error;
  EXPECT_EQ(wait->Look(), "SIM5");
}

}  // namespace
}  // namespace vornel
