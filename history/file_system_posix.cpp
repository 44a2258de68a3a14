/*
 * Answers the history's questions about files through POSIX calls. Failures come back as values
 * and not as exceptions: a missing file or one already there has its own result, and other errors
 * carry the text of errno. When a write has failed, WriteFailureReason looks afterwards at the
 * disk and the process limit to find a cause it can name.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "history/file_system.h"
#include "history/history_file.h"

namespace vornel::history {

namespace {

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

std::size_t LastSeparator(std::string_view path) {
  return path.rfind('/');
}

PathKind KindOf(const std::string& path, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // errno is kept before any other call can change it. stat follows links, so a link whose
    // target is gone counts as missing.
    const int err = errno;
    if (err == ENOENT) return PathKind::kMissing;
    if (why) *why = std::strerror(err);
    return PathKind::kUnknown;
  }
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

Made MakeFolder(const std::string& folder, std::string* why) {
  if (mkdir(folder.c_str(), 0700) == 0) return Made::kMade;
  const int err = errno;
  if (err == EEXIST) return Made::kAlreadyThere;
  *why = std::strerror(err);
  return Made::kFailed;
}

Made MakeOwnerOnlyFile(const std::string& path, std::string* why) {
  // O_EXCL makes the test and the creation one step, so of two processes starting together one
  // gets kMade and the other kAlreadyThere.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    close(fd);
    return Made::kMade;
  }
  const int err = errno;
  if (err == EEXIST) return Made::kAlreadyThere;
  *why = std::strerror(err);
  return Made::kFailed;
}

std::string SystemErrorText(int code) {
  return std::strerror(code);
}

bool SystemErrorMeansFull(int code) {
  return code == ENOSPC || code == EFBIG || code == EDQUOT;
}

void KeepFileSizeLimitFromKilling() {
  // A file size limit (ulimit -f, LimitFSIZE=) fails the write with EFBIG once SIGXFSZ
  // is ignored.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string WriteFailureReason(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  // The slash is kept so that "/x" gives "/" and not an empty name.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0) return "the disk is full";
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const auto cap = static_cast<off_t>(limit.rlim_cur);
    // A write that would cross the limit fails before the file reaches it.
    const off_t margin = 64 * 1024;
    // The limit holds for each file, so the log is measured too. With a limit of 1048576 bytes, a
    // file of 983040 or more counts as having reached it.
    if (SizeOf(path) + margin >= cap || SizeOf(path + "-wal") + margin >= cap) {
      return "the file size limit of this process (" + std::to_string(limit.rlim_cur) +
             " bytes) is reached";
    }
  }
  return {};
}

std::string DefaultHistoryPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rule: a relative value is ignored.
  if (data && data[0] == '/') return std::string(data) + "/vornel/history.sqlite";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  }
  return base + "/.local/share/vornel/history.sqlite";
}

}  // namespace vornel::history
