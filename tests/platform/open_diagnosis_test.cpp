// Why an opening failed, against real devices: a pty another program locks, a pty only
// a group may open, a device that went away.
#include "platform/open_diagnosis.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  return DiagnoseOpenFailure(path, error.code);
}

// Waits for the helper's "ready <pid>" line; the pid, or 0.
pid_t WaitUntilReady(test::ChildProcess& helper) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    helper.Collect();
    const std::vector<std::string> lines = helper.OutLines();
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

TEST(OpenDiagnosis, APortLockedByAnotherProgramNamesThatProgramAndItsPid) {
  test::PtyPair pty;
  test::ChildProcess helper({TTY_HELPER_PATH, "hold", pty.slavePath()});
  const pid_t holder = WaitUntilReady(helper);
  ASSERT_GT(holder, 0);

  const OpenDiagnosis d = DiagnoseOpening(pty.slavePath());
  EXPECT_EQ(d.cause, OpenFailureCause::kHeld);
  EXPECT_THAT(d.holders, ElementsAre(AllOf(Field(&PortHolder::pid, holder),
                                           Field(&PortHolder::program, "tty_helper"))));
  EXPECT_EQ(d.summary, "held by another program: tty_helper (pid " + std::to_string(holder) + ")");
}

// The lock's owner ended, its child kept the descriptor: the kernel's list names a
// process that is gone, the descriptors name the one that holds the port.
TEST(OpenDiagnosis, ALockLeftToAChildNamesTheChild) {
  test::PtyPair pty;
  test::ChildProcess helper({TTY_HELPER_PATH, "hold-in-child", pty.slavePath()});
  const pid_t child = WaitUntilReady(helper);
  ASSERT_GT(child, 0);
  ASSERT_EQ(helper.Wait(seconds(10)), 0);

  const OpenDiagnosis d = DiagnoseOpening(pty.slavePath());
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
  ASSERT_EQ(chown(pty.slavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.slavePath().c_str(), GetParam().mode), 0);

  test::ChildProcess helper({TTY_HELPER_PATH, "open-as", "nobody", pty.slavePath()});
  ASSERT_EQ(helper.Wait(seconds(10)), 2) << helper.out() << helper.err();
  EXPECT_EQ(helper.out(), Filled(std::string(GetParam().summary) + "\n" + GetParam().remedy + "\n",
                                 pty.slavePath(), "dialout"));
}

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
  if (mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) std::ofstream(node) << "x";
  ASSERT_TRUE(fs::exists(node));
  ASSERT_EQ(unlink(node.c_str()), 0);

  const OpenDiagnosis d = DiagnoseOpening(node);
  EXPECT_EQ(d.cause, OpenFailureCause::kGone);
  EXPECT_EQ(d.Text(), "the adapter is gone: no device at " + node +
                          "\nplug it in again, or choose another port");
}

TEST_F(Unavailable, OtherFailuresAreToldInTheSystemsWords) {
  const std::string file = (dir / "notes").string();
  std::ofstream(file) << "x";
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
    const OpenDiagnosis d =
        c.error == 0 ? DiagnoseOpening(c.path) : DiagnoseOpenFailure(c.path, c.error);
    EXPECT_EQ(d.cause, c.cause) << c.path;
    EXPECT_EQ(d.Text(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace vornel
