// Why an opening failed, against real devices: a pty another program locks, a pty only
// a group may open, a device that went away.
#include "platform/open_diagnosis.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/serial_device.h"
#include "tests/support/child_process.h"
#include "tests/support/pty_pair.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// Opens as the monitor does and diagnoses the failure; fails the test when the opening
// works.
OpenDiagnosis DiagnoseOpening(const std::string& path) {
  OpenError error;
  if (OpenSerialDevice(path, &error)) {
    ADD_FAILURE() << path << " opened";
    return {};
  }
  // Works from the path and the error code after the failed attempt, so whatever blocks the port
  // must still be in place at this moment.
  return DiagnoseOpenFailure(path, error.code);
}

// Waits for the helper's "ready <pid>" line; the pid, or 0.
pid_t WaitUntilReady(test::ChildProcess& helper) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    helper.Collect();
    const std::vector<std::string> lines = helper.OutLines();
    // The closing newline matters: output arrives in pieces, and "ready 12" could be the start of
    // "ready 1234". The pid begins after the six characters of "ready ".
    if (!lines.empty() && lines[0].rfind("ready ", 0) == 0 && helper.out().back() == '\n') {
      return static_cast<pid_t>(std::stoi(lines[0].substr(6)));
    }
    if (helper.Exited()) break;
    usleep(10000);
  }
  helper.Collect();
  ADD_FAILURE() << "helper not ready: " << helper.err();
  return 0;
}

// The kernel's lock list, read on its own: the holders of one file, and no one else's.
struct LockListCase {
  const char* name;
  const char* list;
  unsigned devMajor, devMinor;
  ino_t inode;
  std::vector<pid_t> holders;
};

class LockList : public testing::TestWithParam<LockListCase> {};

TEST_P(LockList, NamesTheHoldersOfThatFileOnly) {
  const LockListCase& c = GetParam();
  // The text stands in for /proc/locks, so the rows can hold devices and pids that this machine
  // does not have.
  std::istringstream list(c.list);
  EXPECT_EQ(LockHoldersIn(list, makedev(c.devMajor, c.devMinor), c.inode), c.holders);
}

// In a list entry the pid is followed by major:minor:inode, the first two in hex and the inode in
// decimal. 00:1a:77 is thus major 0, minor 26, inode 77. An inode of 10 must not match 0x10, which
// is 16. An arrow marks a process that waits for the lock and does not hold it. A reader's lock
// counts as held too, and the largest pid_t, 2147483647, is still a valid pid.
INSTANTIATE_TEST_SUITE_P(
    Rows, LockList,
    testing::Values(
        LockListCase{"DeviceNumbersAreHex",
                     "1: FLOCK  ADVISORY  WRITE 4321 00:1a:77 0 EOF\n",
                     0,
                     0x1a,
                     77,
                     {4321}},
        LockListCase{"HexDigitsBeyondNineInBoth",
                     "1: FLOCK  ADVISORY  WRITE 42 fd:0b:9 0 EOF\n",
                     0xfd,
                     0x0b,
                     9,
                     {42}},
        // Read as decimal, 08:11 would be sda11's.
        LockListCase{"TheSameDigitsAsDecimalAreAnotherDevice",
                     "1: FLOCK  ADVISORY  WRITE 42 08:11:500 0 EOF\n",
                     8,
                     11,
                     500,
                     {}},
        LockListCase{
            "TheInodeIsDecimal", "1: FLOCK  ADVISORY  WRITE 42 00:05:10 0 EOF\n", 0, 5, 0x10, {}},
        LockListCase{"WaitersAndOtherFilesAreLeftOut",
                     "1: FLOCK  ADVISORY  WRITE 100 00:1a:77 0 EOF\n"
                     "1: -> FLOCK  ADVISORY  WRITE 200 00:1a:77 0 EOF\n"
                     "2: POSIX  ADVISORY  READ 300 00:1a:78 0 EOF\n"
                     "3: POSIX  ADVISORY  READ 400 00:1a:77 0 EOF\n",
                     0,
                     0x1a,
                     77,
                     {100, 400}},
        // Read into a pid_t these would be 0, a negative id and 1.
        LockListCase{"PidsBeyondTheRangeOfProcessIdsAreNoHolders",
                     "1: FLOCK  ADVISORY  WRITE 4294967296 00:1a:77 0 EOF\n"
                     "2: FLOCK  ADVISORY  WRITE 2147483648 00:1a:77 0 EOF\n"
                     "3: FLOCK  ADVISORY  WRITE 4294967297 00:1a:77 0 EOF\n"
                     "4: OFDLCK ADVISORY  WRITE -1 00:1a:77 0 EOF\n"
                     "5: FLOCK  ADVISORY  WRITE 2147483647 00:1a:77 0 EOF\n",
                     0,
                     0x1a,
                     77,
                     {2147483647}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LockList, FindsOurOwnLockInTheKernelsList) {
  // The pid in the name keeps test runs at the same time from locking each other's file.
  const std::string path = testing::TempDir() + "/lock-list-" + std::to_string(getpid());
  { std::ofstream(path) << "x"; }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock takes an exclusive lock on a descriptor opened for reading too. It lasts until the close
  // below, so the list has to be read before that.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  std::ifstream locks("/proc/locks");
  // Exactly one holder: locks that other processes have on other files must not slip in.
  EXPECT_THAT(LockHoldersIn(locks, st.st_dev, st.st_ino), ElementsAre(getpid()));
  close(fd);
  unlink(path.c_str());
}

TEST(OpenDiagnosis, APortLockedByAnotherProgramNamesThatProgramAndItsPid) {
  test::PtyPair pty;
  test::ChildProcess helper({TTY_HELPER_PATH, "hold", pty.slavePath()});
  // The lock must be in place before the port is tried, or the opening would work and there would
  // be nothing to diagnose.
  const pid_t holder = WaitUntilReady(helper);
  ASSERT_GT(holder, 0);

  const OpenDiagnosis d = DiagnoseOpening(pty.slavePath());
  EXPECT_EQ(d.cause, OpenFailureCause::kHeld);
  EXPECT_THAT(d.holders, ElementsAre(AllOf(Field(&PortHolder::pid, holder),
                                           Field(&PortHolder::program, "tty_helper"))));
  EXPECT_EQ(d.summary, "held by another program: tty_helper (pid " + std::to_string(holder) + ")");
}

// Any process may name itself with a terminal's escapes; shown as they are, they would
// play tricks on the terminal that reads the message.
TEST(OpenDiagnosis, AHoldersNameIsShownWithoutControlCharacters) {
  test::PtyPair pty;
  test::ChildProcess helper(
      {TTY_HELPER_PATH, "hold-named", "tty\x1b[2J\thelp\x7f", pty.slavePath()});
  const pid_t holder = WaitUntilReady(helper);
  ASSERT_GT(holder, 0);

  const OpenDiagnosis d = DiagnoseOpening(pty.slavePath());
  EXPECT_EQ(d.summary,
            "held by another program: tty [2J help  (pid " + std::to_string(holder) + ")");
}

TEST(ProgramName, IsTheFirstLineOrNothing) {
  // Spaces within a name are kept, and an empty first line means that there is no name. Two
  // control characters become two spaces, which still count as a name.
  for (const auto& [comm, name] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"bash\n", "bash"},
           {"two words\nmore\n", "two words"},
           {"\n", std::nullopt},
           {"", std::nullopt},
           {"\x01\x1b\n", "  "}}) {
    std::istringstream text(comm);
    EXPECT_EQ(ProgramNameIn(text), name) << comm;
  }
}

// The lock's owner ended, its child kept the descriptor: the kernel's list names a
// process that is gone, the descriptors name the one that holds the port.
TEST(OpenDiagnosis, ALockLeftToAChildNamesTheChild) {
  test::PtyPair pty;
  test::ChildProcess helper({TTY_HELPER_PATH, "hold-in-child", pty.slavePath()});
  // The helper reports the child's pid here, not its own.
  const pid_t child = WaitUntilReady(helper);
  ASSERT_GT(child, 0);
  // The parent must be gone before the diagnosis, or the pid in the kernel's lock list would still
  // belong to a living process.
  ASSERT_EQ(helper.Wait(seconds(10)), 0);

  const OpenDiagnosis d = DiagnoseOpening(pty.slavePath());
  // Only after the diagnosis, which needs the child alive and holding the port. The child outlives
  // the helper that started it, so the test has to end it.
  kill(child, SIGKILL);
  EXPECT_EQ(d.cause, OpenFailureCause::kHeld);
  EXPECT_EQ(d.summary, "held by another program: tty_helper (pid " + std::to_string(child) + ")");
}

struct PermissionCase {
  const char* name;
  mode_t mode;
  const char* summary;  // {path} and {group} stand for the pty and its group
  const char* remedy;
};

class Permission : public ::testing::TestWithParam<PermissionCase> {};

// Replaces every occurrence, searching from the start each time; a value must therefore not
// contain its own key, or the loop would not end.
std::string Filled(std::string text, const std::string& path, const std::string& group) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{path}", path},
                                   std::pair<std::string, std::string>{"{group}", group}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

TEST_P(Permission, AnUnprivilegedUserIsToldWhatStandsInTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "making a pty that only root may open needs root";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout on this machine";
  test::PtyPair pty;
  // Root owns the pty and dialout is its group, so what the user nobody may do is decided by the
  // mode and by membership of the group.
  ASSERT_EQ(chown(pty.slavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.slavePath().c_str(), GetParam().mode), 0);

  // The opening is tried in a helper as nobody, because permissions would not stop root, as whom
  // this test runs.
  test::ChildProcess helper({TTY_HELPER_PATH, "open-as", "nobody", pty.slavePath()});
  // Exit code 2 is what the helper gives here when the port could not be opened; its output is
  // then the summary and the remedy, a line each.
  ASSERT_EQ(helper.Wait(seconds(10)), 2) << helper.out() << helper.err();
  EXPECT_EQ(helper.out(), Filled(std::string(GetParam().summary) + "\n" + GetParam().remedy + "\n",
                                 pty.slavePath(), "dialout"));
}

// The mode decides the advice. With 0660 joining the group helps, so the command for that is
// given; with 0600 it would change nothing, and only the administrator can open the way.
INSTANTIATE_TEST_SUITE_P(
    OpenDiagnosis, Permission,
    ::testing::Values(
        PermissionCase{"GroupMayOpenItUserIsNotInTheGroup", 0660,
                       "permission denied: nobody is not in the group '{group}' that owns {path}",
                       "to fix it: sudo usermod -aG {group} nobody (then log out and in again)"},
        PermissionCase{"OnlyTheOwnerMayOpenIt", 0600,
                       "permission denied: only root may open {path}",
                       "ask the administrator to give a group read and write access to it"}),
    [](const auto& row) { return std::string(row.param.name); });

class Unavailable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vornel-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Unavailable, ADeviceThatDisappearedIsAGoneAdapter) {
  // A node of the adapter's kind that the kernel takes away as the adapter goes.
  test::PtyPair pty;
  struct stat st {};
  ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
  const std::string node = (dir / "ttyUSB0").string();
  // Making a device node needs privileges. Without them a plain file takes its place, which is
  // enough, as it is removed before the opening and only the missing path counts.
  if (mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) std::ofstream(node) << "x";
  ASSERT_TRUE(fs::exists(node));
  ASSERT_EQ(unlink(node.c_str()), 0);

  const OpenDiagnosis d = DiagnoseOpening(node);
  EXPECT_EQ(d.cause, OpenFailureCause::kGone);
  // Text() is the summary and, on a line of its own, the advice.
  EXPECT_EQ(d.Text(), "the adapter is gone: no device at " + node +
                          "\nplug it in again, or choose another port");
}

TEST_F(Unavailable, OtherFailuresAreToldInTheSystemsWords) {
  const std::string file = (dir / "notes").string();
  std::ofstream(file) << "x";
  // The last two rows expect a single line, so Text() adds no empty line where there is no advice.
  // The plain file has to be refused by the opening itself, though the system would open it
  // without complaint.
  const struct {
    std::string path;
    int error;  // 0: open the path and take its error
    OpenFailureCause cause;
    std::string text;
  } cases[] = {
      {"", ENOENT, OpenFailureCause::kNoPort, "no port chosen\nchoose a port from the list"},
      {file, 0, OpenFailureCause::kNotSerial, file + " is not a serial port"},
      {"/dev/ttyS0", EIO, OpenFailureCause::kOther, "Input/output error"},
  };
  for (const auto& c : cases) {
    // With a code given, no opening is tried: the result for EIO does not depend on whether this
    // machine has a ttyS0 or what state it is in.
    const OpenDiagnosis d =
        c.error == 0 ? DiagnoseOpening(c.path) : DiagnoseOpenFailure(c.path, c.error);
    EXPECT_EQ(d.cause, c.cause) << c.path;
    EXPECT_EQ(d.Text(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace vornel
