// An epoll descriptor over a udev monitor (tty subsystem) and an inotify watch on the
// announcement folder.
#include "platform/device_watch.h"

#include <libudev.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/sim_announce.h"
#include "platform/unique_fd.h"

namespace vornel {

namespace {

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string ErrorText(const std::string& what, int error) {
  return what + ": " + std::generic_category().message(error);
}

bool AddToEpoll(int epoll, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// The folder as a simulator makes it: ours, mode 0700. 0 or the errno of the failure.
int MakeAnnounceFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return errno;
  // Announcements in a folder of another user are ignored: nothing to watch there.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return EACCES;
  return 0;
}

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};

}  // namespace

struct DeviceWatch::Impl {
  void OpenDeviceEvents();
  bool WatchAnnouncements();
  void DrainDevices(std::vector<DeviceChange>& changes);
  void DrainAnnouncements(std::vector<DeviceChange>& changes);

  std::string announceDir_;
  UniqueFd epoll_;
  UniqueFd inotify_;
  int watch_ = -1;
  std::unique_ptr<udev, UdevUnref> udev_;
  std::unique_ptr<udev_monitor, UdevUnref> monitor_;
  std::string source_;
};

DeviceWatch::DeviceWatch() : impl_(std::make_unique<Impl>()) {}
DeviceWatch::~DeviceWatch() = default;

int DeviceWatch::fd() const {
  return impl_->epoll_.get();
}

const std::string& DeviceWatch::deviceEventSource() const {
  return impl_->source_;
}

std::unique_ptr<DeviceWatch> DeviceWatch::Open(const std::string& announceDir, std::string* error) {
  std::unique_ptr<DeviceWatch> owner(new DeviceWatch());
  Impl* watch = owner->impl_.get();
  watch->announceDir_ = AnnounceDirOf(announceDir);
  std::string failure;
  watch->epoll_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  if (watch->epoll_.get() < 0) {
    failure = ErrorText("epoll", errno);
  } else if (watch->inotify_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
             watch->inotify_.get() < 0) {
    failure = ErrorText("inotify", errno);
  } else if (!AddToEpoll(watch->epoll_.get(), watch->inotify_.get())) {
    failure = ErrorText("epoll", errno);
  } else if (const int folderError = MakeAnnounceFolder(watch->announceDir_); folderError != 0) {
    failure = ErrorText("announcement folder " + watch->announceDir_, folderError);
  } else if (!watch->WatchAnnouncements()) {
    failure = ErrorText("cannot watch " + watch->announceDir_, errno);
  }
  if (!failure.empty()) {
    if (error) *error = failure;
    return nullptr;
  }
  watch->OpenDeviceEvents();
  return owner;
}

bool DeviceWatch::Impl::WatchAnnouncements() {
  watch_ = inotify_add_watch(inotify_.get(), announceDir_.c_str(), kFolderEvents);
  return watch_ >= 0;
}

void DeviceWatch::Impl::OpenDeviceEvents() {
  udev_.reset(udev_new());
  if (!udev_) return;
  // Without a udev daemon its monitor would hear nothing; the kernel's events tell of
  // devices before rules have run, but where no udev runs no rules run either.
  const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), source));
  if (!monitor_ ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_.get()) < 0 ||
      !AddToEpoll(epoll_.get(), udev_monitor_get_fd(monitor_.get()))) {
    monitor_.reset();
    return;
  }
  source_ = source;
}

std::vector<DeviceChange> DeviceWatch::Drain() {
  std::vector<DeviceChange> changes;
  impl_->DrainDevices(changes);
  impl_->DrainAnnouncements(changes);
  return changes;
}

void DeviceWatch::Impl::DrainDevices(std::vector<DeviceChange>& changes) {
  if (!monitor_) return;
  // The monitor's socket does not block: no device means nothing is left.
  while (udev_device* device = udev_monitor_receive_device(monitor_.get())) {
    const char* subsystem = udev_device_get_subsystem(device);
    const char* action = udev_device_get_action(device);
    const char* name = udev_device_get_sysname(device);
    if (subsystem != nullptr && action != nullptr && name != nullptr &&
        std::strcmp(subsystem, "tty") == 0) {
      if (std::strcmp(action, "add") == 0) {
        changes.push_back({DeviceChange::Kind::kAdded, name, false});
      } else if (std::strcmp(action, "remove") == 0) {
        changes.push_back({DeviceChange::Kind::kRemoved, name, false});
      }
    }
    udev_device_unref(device);
  }
}

void DeviceWatch::Impl::DrainAnnouncements(std::vector<DeviceChange>& changes) {
  alignas(inotify_event) char buffer[4096];
  bool folderGone = false;
  for (;;) {
    const ssize_t n = read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.wd == watch_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        folderGone = true;
      }
      if (event.len == 0 || name[0] == '.') continue;
      if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        changes.push_back({DeviceChange::Kind::kAdded, name, true});
      } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        changes.push_back({DeviceChange::Kind::kRemoved, name, true});
      }
    }
  }
  if (!folderGone) return;
  // Someone removed the folder: make it anew, as the next simulator would, and watch
  // that one. Once per drain, so a folder that keeps going cannot make us spin.
  if (watch_ >= 0) inotify_rm_watch(inotify_.get(), watch_);
  watch_ = -1;
  if (MakeAnnounceFolder(announceDir_) == 0) WatchAnnouncements();
}

}  // namespace vornel
