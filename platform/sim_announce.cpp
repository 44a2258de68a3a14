#include "platform/sim_announce.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vornel {

namespace {

bool IsPtyPath(const std::string& path) {
  constexpr std::string_view kPrefix = "/dev/pts/";
  if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = kPrefix.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A FIFO or a device among the files must not block or be read: regular files only.
bool ReadFirstLine(const std::string& path, std::string& line) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char text[256];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0) return false;
  line.assign(text, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  return true;
}

bool ProcessAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

std::string AnnounceDir() {
  if (const char* dir = std::getenv("VORNEL_ANNOUNCE_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    return std::string(run) + "/vornel";
  }
  return "/tmp/vornel-" + std::to_string(getuid());
}

std::string Announce(const std::string& dir, const std::string& ptyPath, const std::string& name) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // The folder must be ours alone: another user could otherwise point names elsewhere.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    errno = EACCES;
    return {};
  }
  const std::string line = ptyPath + " " + std::to_string(getpid()) + "\n";
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = name.empty() ? "SIM" + std::to_string(n) : name;
    if (!IsSafeName(candidate)) {
      errno = EINVAL;
      return {};
    }
    const std::string path = dir + "/" + candidate;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
      // A simulator that died without withdrawing leaves its file behind: reuse it.
      bool stale = true;
      for (const Announcement& a : ReadAnnouncements(dir)) stale = stale && a.name != candidate;
      if (stale && unlink(path.c_str()) == 0) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      }
    }
    if (fd >= 0) {
      const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      close(fd);
      if (written) return candidate;
      unlink(path.c_str());
      return {};
    }
    if (errno != EEXIST || !name.empty()) return {};
  }
  errno = EEXIST;
  return {};
}

void Withdraw(const std::string& dir, const std::string& name) {
  if (IsSafeName(name)) unlink((dir + "/" + name).c_str());
}

std::vector<Announcement> ReadAnnouncements(const std::string& dir) {
  std::vector<Announcement> found;
  // Only a folder of our own: in a shared /tmp another user could plant names there.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (!IsSafeName(name)) continue;
    std::string line;
    if (!ReadFirstLine(dir + "/" + name, line)) continue;
    std::istringstream fields(line);
    Announcement a;
    a.name = name;
    long pid = 0;
    if (!(fields >> a.ptyPath >> pid) || !IsPtyPath(a.ptyPath)) continue;
    a.pid = static_cast<pid_t>(pid);
    if (!ProcessAlive(a.pid) || access(a.ptyPath.c_str(), F_OK) != 0) continue;
    found.push_back(std::move(a));
  }
  closedir(d);
  return found;
}

}  // namespace vornel
