#include "platform/sim_announce.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The folder must be ours alone: in a shared /tmp another user could plant names there
// or point them elsewhere.
bool IsOwnFolder(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool IsLive(const std::string& dir, const std::string& name) {
  const auto live = ReadAnnouncements(dir);
  return std::any_of(live.begin(), live.end(),
                     [&](const Announcement& a) { return a.name == name; });
}

int CreateExclusive(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Claims one name: 0 when its file now holds line, else the errno of the failing step
// (EEXIST: a live simulator holds the name). Each errno is taken where its call fails,
// before any other call can overwrite it.
int Claim(const std::string& dir, const std::string& name, const std::string& line) {
  const std::string path = dir + "/" + name;
  int fd = CreateExclusive(path);
  if (fd < 0) {
    const int error = errno;
    if (error != EEXIST || IsLive(dir, name)) return error;
    // A simulator that died without withdrawing left its file behind: take the name over.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    fd = CreateExclusive(path);
    if (fd < 0) return errno;
  }
  const ssize_t written = write(fd, line.data(), line.size());
  // A short write to a regular file sets no errno; it means the disk is full.
  const int error =
      written < 0 ? errno : (written != static_cast<ssize_t>(line.size()) ? ENOSPC : 0);
  close(fd);
  if (error != 0) unlink(path.c_str());
  return error;
}

}  // namespace

bool IsAnnouncementName(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string AnnounceDir() {
  if (const char* dir = std::getenv("VORNEL_ANNOUNCE_DIR"); dir && *dir) return dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    return std::string(run) + "/vornel";
  }
  return "/tmp/vornel-" + std::to_string(getuid());
}

std::string AnnounceDirOf(const std::string& setting) {
  return setting.empty() ? AnnounceDir() : setting;
}

std::string Announce(const std::string& dir, const std::string& ptyPath, const std::string& name) {
  if (!name.empty() && !IsAnnouncementName(name)) {
    errno = EINVAL;
    return {};
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsOwnFolder(dir)) {
    errno = EACCES;
    return {};
  }
  const std::string line = ptyPath + " " + std::to_string(getpid()) + "\n";
  if (!name.empty()) {
    const int error = Claim(dir, name, line);
    errno = error;
    return error == 0 ? name : std::string();
  }
  for (int n = 1; n < 1000; ++n) {
    const std::string candidate = "SIM" + std::to_string(n);
    const int error = Claim(dir, candidate, line);
    if (error == 0) return candidate;
    if (error != EEXIST) {
      errno = error;
      return {};
    }
  }
  errno = EEXIST;
  return {};
}

void Withdraw(const std::string& dir, const std::string& name) {
  if (IsAnnouncementName(name)) unlink((dir + "/" + name).c_str());
}

std::vector<Announcement> ReadAnnouncements(const std::string& dir) {
  std::vector<Announcement> found;
  if (!IsOwnFolder(dir)) return found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (!IsAnnouncementName(name)) continue;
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
