// The port list against fake sysfs trees and announced simulator ports.
#include "platform/port_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sim_announce.h"
#include "tests/support/pty_pair.h"
#include "tests/support/trace_capture.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A temporary sysfs root holding class/tty the way the kernel lays it out, and an
// empty folder for announcements.
class FakeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vornel-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "sys/class/tty");
    fs::create_directories(root / "sys/bus/drivers");
    fs::create_directories(root / "announce");
    sources.sysfsRoot = (root / "sys").string();
    sources.announceDir = (root / "announce").string();
  }
  void TearDown() override { fs::remove_all(root); }

  // A tty with a device behind it, bound to the named driver.
  void AddDevicePort(const std::string& name, const std::string& driver) {
    // Two links are laid: class/tty/NAME/device leads to devices/NAME-dev, and `driver` in there
    // leads to the driver's folder. Ports may share a driver, but adding the same port name twice
    // throws at the link.
    const fs::path device = root / "sys/devices" / (name + "-dev");
    fs::create_directories(device);
    fs::create_directories(root / "sys/bus/drivers" / driver);
    fs::create_directory_symlink(root / "sys/bus/drivers" / driver, device / "driver");
    const fs::path tty = root / "sys/class/tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
  }

  // A port of the serial core, which reports its UART type (0: no chip).
  void AddUartPort(const std::string& name, int type) {
    // The port gets device and driver links whatever its type, so a UART without a chip differs
    // from a real one only in the `type` file.
    AddDevicePort(name, "port");
    std::ofstream(root / "sys/class/tty" / name / "type") << type << "\n";
  }

  // Virtual terminals and the console: no device link.
  void AddVirtualTty(const std::string& name) {
    fs::create_directories(root / "sys/class/tty" / name);
  }

  // The announcement counts only while the pty exists, so `pty` must outlive the listing. A failed
  // assertion in here ends this helper alone; the calling test runs on.
  void AnnounceSim(const std::string& name, const test::PtyPair& pty) {
    ASSERT_EQ(Announce(sources.announceDir, pty.slavePath(), name), name);
  }

  fs::path root;
  PortSources sources;
};

TEST_F(FakeSystem, ListsPortsWithADeviceAndARealUartInCaseInsensitiveOrder) {
  AddDevicePort("ttyUSB0", "ftdi_sio");
  AddDevicePort("ttyACM0", "cdc_acm");
  AddUartPort("ttyS0", 4);
  AddUartPort("ttyS1", 0);  // the 8250 driver's placeholder without a chip
  AddUartPort("ttyS10", 4);
  AddUartPort("ttyS2", 4);
  AddVirtualTty("tty0");
  AddVirtualTty("console");
  AddVirtualTty("ptmx");
  test::PtyPair pty1;
  test::PtyPair pty2;
  AnnounceSim("SIM2", pty1);
  AnnounceSim("sim1", pty2);

  // Plain byte order would put "SIM2" before "sim1", as capitals sort first. Digits are compared
  // as characters and not as numbers, so ttyS10 comes before ttyS2. ttyS1 drops out for its type
  // 0, and the last three entries for having no device.
  EXPECT_THAT(ListSerialPorts(sources),
              ElementsAre("sim1", "SIM2", "ttyACM0", "ttyS0", "ttyS10", "ttyS2", "ttyUSB0"));
}

TEST_F(FakeSystem, TheListIsReadAfreshAtEveryCall) {
  AddDevicePort("ttyUSB0", "ftdi_sio");
  EXPECT_THAT(ListSerialPorts(sources), ElementsAre("ttyUSB0"));
  AddDevicePort("ttyUSB1", "ftdi_sio");
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  EXPECT_THAT(ListSerialPorts(sources), ElementsAre("SIM1", "ttyUSB0", "ttyUSB1"));
  Withdraw(sources.announceDir, "SIM1");
  EXPECT_THAT(ListSerialPorts(sources), ElementsAre("ttyUSB0", "ttyUSB1"));
}

// What a simulator killed outright leaves behind is not listed. (A closed pty is not
// used to show this: a test running beside us may be handed the same /dev/pts number.)
TEST_F(FakeSystem, AnnouncementsOfEndedSimulatorsOrMissingPtysAreNotListed) {
  test::PtyPair pty;
  // The child ends at once and is reaped by waitpid, which leaves a process ID that no longer
  // belongs to a process. Unreaped it would still exist as a zombie. _exit keeps the child from
  // running the test program's exit handlers.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

  const std::string live = std::to_string(getpid());
  // A good line is the pty path, a space and the process ID. Each row spoils it in its own way: an
  // ended process, a pty that does not exist, a device that is no pty, no process ID, and nothing
  // at all. The live ID in SIM2 and SIM3 leaves the path as the only reason to drop them.
  const struct {
    const char* name;
    std::string line;
  } stale[] = {
      {"SIM1", pty.slavePath() + " " + std::to_string(ended)},
      {"SIM2", "/dev/pts/999999 " + live},
      {"SIM3", "/dev/tty0 " + live},
      {"SIM4", pty.slavePath()},
      {"SIM5", ""},
  };
  for (const auto& entry : stale) {
    std::ofstream(fs::path(sources.announceDir) / entry.name) << entry.line << "\n";
  }
  EXPECT_THAT(ListSerialPorts(sources), IsEmpty());
}

// A killed simulator leaves its file behind; it must never keep a new one from starting.
TEST_F(FakeSystem, ANewSimulatorTakesTheFirstNameThatNoLiveSimulatorHolds) {
  test::PtyPair pty;
  // With no name given, Announce tries SIM1, SIM2 and so on. In the first row SIM1 is live, so the
  // result is SIM2; the stale SIM5 does not push the number up to 6. In the last row "garbage"
  // under SIM2 does not hold that name.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, line
    std::string expected;
  } cases[] = {
      {"AStaleFileBesideALiveOne",
       {{"SIM1", pty.slavePath() + " " + std::to_string(getpid())}, {"SIM5", "/dev/pts/99 999999"}},
       "SIM2"},
      {"AStaleFileUnderTheFirstName", {{"SIM1", "/dev/pts/99 999999"}}, "SIM1"},
      {"AnEmptyStaleFile", {{"SIM1", ""}}, "SIM1"},
      {"ALiveOneThenAStaleOne",
       {{"SIM1", pty.slavePath() + " " + std::to_string(getpid())}, {"SIM2", "garbage"}},
       "SIM2"},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty folder, or the name claimed by the row before would count as
    // held. The mode is set outright because a new folder's mode otherwise depends on the umask.
    fs::remove_all(sources.announceDir);
    fs::create_directories(sources.announceDir);
    fs::permissions(sources.announceDir, fs::perms::owner_all);
    for (const auto& [name, line] : c.files) {
      std::ofstream(fs::path(sources.announceDir) / name) << line << "\n";
    }
    errno = 0;
    EXPECT_EQ(Announce(sources.announceDir, pty.slavePath()), c.expected)
        << c.name << ": " << std::strerror(errno);
  }
}

TEST_F(FakeSystem, ClaimingAHeldOrUnsafeNameFailsWithItsCause) {
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  // This file is stale, so the last claim below may take its name over even when asking for it
  // outright; SIM1 is live and gives EEXIST instead.
  std::ofstream(fs::path(sources.announceDir) / "SIM5") << "/dev/pts/99 999999\n";
  errno = 0;
  EXPECT_EQ(Announce(sources.announceDir, pty.slavePath(), "SIM1"), "");
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  // Joined to the folder, this name would lead out of it.
  EXPECT_EQ(Announce(sources.announceDir, pty.slavePath(), "../SIM1"), "");
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Announce(sources.announceDir, pty.slavePath(), "SIM5"), "SIM5");
}

TEST_F(FakeSystem, AMachineWithoutSerialPortsGivesAnEmptyList) {
  sources.sysfsRoot = (root / "missing").string();
  EXPECT_THAT(ListSerialPorts(sources), IsEmpty());
}

TEST_F(FakeSystem, AMissingClassFolderIsNoErrorButAnUnreadableOneIsSaid) {
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  const std::string classDir = (root / "sys/class/tty").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* reason;  // "" for no error
  };
  // The rows share one tree and run in this order, so each arrange step first clears away what the
  // previous row left.
  const Case cases[] = {
      {"missing", [&] { fs::remove_all(classDir); }, ""},
      {"a file in its place",
       [&] {
         fs::remove_all(classDir);
         std::ofstream(classDir) << "x";
       },
       "Not a directory"},
      {"without permission",
       [&] {
         fs::remove_all(classDir);
         fs::create_directories(classDir);
         fs::permissions(classDir, fs::perms::none);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads any folder; only the other cases can be made here then.
    if (getuid() == 0 && std::string_view(c.name) == "without permission") continue;
    c.arrange();
    // Starting with old text shows that a call without an error clears the string instead of
    // leaving it alone.
    std::string error = "left from before";
    EXPECT_THAT(ListSerialPorts(sources, &error), ElementsAre("SIM1"));
    if (*c.reason == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, "cannot read " + classDir + ": " + c.reason);
      // A caller that wants only names still gets them; the developer gets the reason.
      test::TraceCapture trace;
      // Without an error pointer the same reason goes to the trace. The capture begins after the
      // first call, so the exact comparison covers this call only.
      EXPECT_THAT(ListSerialPorts(sources), ElementsAre("SIM1"));
      EXPECT_EQ(trace.text(), "Serial port list incomplete: " + error + "\n");
    }
    std::error_code ignored;
    // TearDown could not remove a folder that it may not read, so access is given back. In the
    // "missing" row there is nothing to change, and that error is dropped.
    fs::permissions(classDir, fs::perms::owner_all, ignored);
  }
}

TEST_F(FakeSystem, ANameResolvesToItsDeviceOrToTheAnnouncedPty) {
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  EXPECT_EQ(ResolvePortPath("SIM1", sources), pty.slavePath());
  // Neither ttyUSB0 nor SIM9 exists in this tree: a name without a live announcement is placed
  // under /dev with no check that the device is there.
  EXPECT_EQ(ResolvePortPath("ttyUSB0", sources), "/dev/ttyUSB0");
  EXPECT_EQ(ResolvePortPath("SIM9", sources), "/dev/SIM9");
}

TEST_F(FakeSystem, ANameThatCouldLeaveTheDeviceFolderResolvesToNothing) {
  // The last name is given its length of 11 because it holds a NUL. Measured as a C string it
  // would end after "ttyS0" and pass as a good name.
  for (const std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("../etc/passwd"), std::string_view("usb/ttyUSB0"),
        std::string_view("/dev/ttyS0"), std::string_view("ttyS0\0/../x", 11)}) {
    EXPECT_EQ(ResolvePortPath(name, sources), "") << "name " << name;
  }
}

TEST_F(FakeSystem, AFifoAmongTheAnnouncementsDoesNotBlockTheList) {
  // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo((root / "announce/SIM5").c_str(), 0600), 0);
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  EXPECT_THAT(ListSerialPorts(sources), ElementsAre("SIM1"));
}

TEST_F(FakeSystem, AnnouncementsInAFolderOfAnotherUserAreIgnored) {
  if (getuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  test::PtyPair pty;
  AnnounceSim("SIM1", pty);
  // The owner changes only after the announcement was made, so the entry itself is good and the
  // folder's owner is the sole reason to ignore it. The group ID -1 leaves the group as it is.
  ASSERT_EQ(chown(sources.announceDir.c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
  EXPECT_THAT(ListSerialPorts(sources), IsEmpty());
  EXPECT_EQ(ResolvePortPath("SIM1", sources), "/dev/SIM1");
}

}  // namespace
}  // namespace vornel
