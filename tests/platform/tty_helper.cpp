// A second program for the port tests: holds a port the way another program would, or
// tries to open one as an unprivileged user.
//
//   tty_helper hold PATH            lock PATH, print "ready <pid>", wait to be killed
//   tty_helper hold-named NAME PATH as hold, under the command name NAME
//   tty_helper hold-in-child PATH   lock PATH, leave it to a child, print "ready <child
//                                   pid>" and end; the child waits to be killed
//   tty_helper open-as USER PATH    become USER, open PATH as the monitor does, print
//                                   "opened" or the diagnosis
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/open_diagnosis.h"
#include "platform/serial_device.h"

namespace {

// A helper left behind by a test that failed must not linger.
constexpr unsigned kLifetimeSeconds = 30;

// _exit: a sanitizer's leak check at exit cannot run after the privileges are gone.
[[noreturn]] void Finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

int Lock(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::perror(path);
    Finish(1);
  }
  return fd;
}

[[noreturn]] void WaitToBeKilled() {
  alarm(kLifetimeSeconds);
  for (;;) pause();
}

[[noreturn]] void OpenAs(const char* user, const char* path) {
  const passwd* entry = getpwnam(user);
  if (entry == nullptr) {
    std::fprintf(stderr, "no user %s\n", user);
    Finish(1);
  }
  if (setgroups(0, nullptr) != 0 || setgid(entry->pw_gid) != 0 || setuid(entry->pw_uid) != 0) {
    std::perror("dropping privileges");
    Finish(1);
  }
  vornel::OpenError error;
  if (vornel::OpenSerialDevice(path, &error)) {
    std::printf("opened\n");
    Finish(0);
  }
  std::printf("%s\n", vornel::DiagnoseOpenFailure(path, error.code).Text().c_str());
  Finish(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 3) {
    Lock(argv[2]);
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    WaitToBeKilled();
  }
  if (mode == "hold-named" && argc == 4) {
    if (prctl(PR_SET_NAME, argv[2], 0, 0, 0) != 0) Finish(1);
    Lock(argv[3]);
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    WaitToBeKilled();
  }
  if (mode == "hold-in-child" && argc == 3) {
    Lock(argv[2]);
    const pid_t child = fork();
    if (child < 0) Finish(1);
    if (child == 0) {
      // Let go of the test's pipes so that it sees our parent end.
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      WaitToBeKilled();
    }
    std::printf("ready %d\n", static_cast<int>(child));
    Finish(0);
  }
  if (mode == "open-as" && argc == 4) OpenAs(argv[2], argv[3]);
  std::fprintf(stderr, "usage: tty_helper hold|hold-in-child PATH | open-as USER PATH\n");
  return 2;
}
