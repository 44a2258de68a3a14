// Reads the device's owner and mode, the user's groups and the kernel's list of locks
// to tell the operator why an opening failed and what to do.
#include "platform/open_diagnosis.h"
#include "platform/error_text.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

namespace vornel {

namespace {

// More holders than this are not worth a longer message.
constexpr std::size_t kMaxHolders = 4;

std::string SystemText(int error) {
  return SystemErrorText(error);
}

std::optional<std::string> UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(gid);
  }
  return found->gr_name;
}

bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int n = getgroups(count, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Membership as the group database has it now, which a running session may not have
// picked up yet.
bool UserIsListedInGroup(const std::string& user, uid_t uid, gid_t gid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Names are shown for the operator to copy into a shell: quote anything unusual.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '@' || c == '+';
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void DiagnosePermission(const std::string& path, OpenDiagnosis& d) {
  d.cause = OpenFailureCause::kPermission;
  const uid_t uid = geteuid();
  const std::optional<std::string> name = UserName(uid);
  d.user = name ? *name : "user " + std::to_string(uid);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    d.summary = "permission denied on " + path;
    return;
  }
  d.group = GroupName(st.st_gid);
  const mode_t groupRw = S_IRGRP | S_IWGRP;
  if ((st.st_mode & groupRw) != groupRw) {
    const std::optional<std::string> owner = UserName(st.st_uid);
    d.summary = "permission denied: only " + (owner ? *owner : std::to_string(st.st_uid)) +
                " may open " + path;
    d.remedy = "ask the administrator to give a group read and write access to it";
    return;
  }
  if (ProcessHasGroup(st.st_gid)) {
    // The mode lets us in: something else (an access list, a security module) does not.
    d.summary = "permission denied on " + path + " although " + d.user + " is in its group '" +
                d.group + "'";
    return;
  }
  if (name && UserIsListedInGroup(*name, uid, st.st_gid)) {
    d.summary = "permission denied: " + d.user + " joined the group '" + d.group + "' that owns " +
                path + " after this session began";
    d.remedy = "log out and in again";
    return;
  }
  d.summary =
      "permission denied: " + d.user + " is not in the group '" + d.group + "' that owns " + path;
  if (name) {
    d.command = "sudo usermod -aG " + ShellWord(d.group) + " " + ShellWord(*name);
    d.remedy = "to fix it: " + d.command + " (then log out and in again)";
  } else {
    d.remedy = "add this user to the group '" + d.group + "', then log out and in again";
  }
}

std::optional<std::string> ProgramOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  return ProgramNameIn(file);
}

// Who holds a lock on the inode, by the kernel's list.
std::vector<pid_t> LockHolders(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  return LockHoldersIn(locks, st.st_dev, st.st_ino);
}

// Processes with the device open, by their descriptors; only those we may look into
// (all of them for root, our own user's otherwise). Ourselves left out: an open
// descriptor of ours did not make our own opening fail.
std::vector<PortHolder> DescriptorHolders(const struct stat& st) {
  std::vector<PortHolder> holders;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return holders;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    bool found = false;
    while (const dirent* fd = readdir(fds)) {
      struct stat target {};
      if (fd->d_name[0] == '.' || fstatat(dirfd(fds), fd->d_name, &target, 0) != 0) continue;
      if (S_ISCHR(target.st_mode) && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (!found) continue;
    if (const std::optional<std::string> program = ProgramOf(static_cast<pid_t>(pid))) {
      holders.push_back({static_cast<pid_t>(pid), *program});
      if (holders.size() == kMaxHolders) break;
    }
  }
  closedir(proc);
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

void DiagnoseHeld(const std::string& path, OpenDiagnosis& d) {
  d.cause = OpenFailureCause::kHeld;
  d.remedy = "end that program, or choose another port";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    for (const pid_t pid : LockHolders(st)) {
      if (const std::optional<std::string> program = ProgramOf(pid)) {
        d.holders.push_back({pid, *program});
      } else if (ProcessAlive(pid)) {
        d.holders.push_back({pid, "another program"});  // hidden from us
      }
    }
    // The lock's owner may have ended and left the descriptor to a child; or the port
    // is held exclusively without a lock.
    if (d.holders.empty()) d.holders = DescriptorHolders(st);
  }
  if (d.holders.empty()) {
    d.summary = "held by another program";
    return;
  }
  d.summary = d.holders.size() == 1 ? "held by another program: " : "held by other programs: ";
  for (std::size_t i = 0; i < d.holders.size(); ++i) {
    if (i > 0) d.summary += ", ";
    d.summary += d.holders[i].program + " (pid " + std::to_string(d.holders[i].pid) + ")";
  }
}

}  // namespace

// Lines read "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; waiters carry "->" after
// the number.
std::vector<pid_t> LockHoldersIn(std::istream& locks, dev_t dev, ino_t ino) {
  std::vector<pid_t> pids;
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, type, mode, access, where;
    long pid = 0;
    if (!(fields >> id >> type) || type == "->") continue;
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned long devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream at(where);
    at >> std::hex >> devMajor >> colon1 >> devMinor >> colon2 >> std::dec >> inode;
    if (at.fail() || colon1 != ':' || colon2 != ':') continue;
    if (devMajor != major(dev) || devMinor != minor(dev) || inode != ino) continue;
    // A number past pid_t would wrap into 0 or a negative id, which kill() takes for a
    // process group.
    if (pid > 0 && pid <= std::numeric_limits<pid_t>::max()) {
      pids.push_back(static_cast<pid_t>(pid));
    }
  }
  return pids;
}

// Any process may give itself any name, escapes included; the name ends up on the
// operator's terminal.
std::optional<std::string> ProgramNameIn(std::istream& comm) {
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return name;
}

OpenDiagnosis DiagnoseOpenFailure(const std::string& path, int error) {
  if (path.empty()) return OpenDiagnosis::NoPort(error);
  OpenDiagnosis d;
  d.error = error;
  switch (error) {
    case EACCES:
    case EPERM:
      DiagnosePermission(path, d);
      break;
    case EBUSY:
    case EWOULDBLOCK:
      DiagnoseHeld(path, d);
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      d = OpenDiagnosis::Gone(path, error);
      break;
    case ENOTTY:
      d.cause = OpenFailureCause::kNotSerial;
      d.summary = path + " is not a serial port";
      break;
    default:
      d.summary = SystemText(error);
      break;
  }
  return d;
}

}  // namespace vornel
