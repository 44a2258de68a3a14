// SerialDevice on a Linux tty: termios for the line, poll with an eventfd for the wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/line_rate.h"
#include "platform/serial_device.h"

namespace vornel {

namespace {

using Clock = std::chrono::steady_clock;

// A wait that fails for a reason other than a signal pauses this long before the
// caller tries again, so a broken descriptor cannot make a thread spin.
constexpr int kFailedWaitPauseMs = 100;
constexpr int kPendingReadLimitMs = 1000;

std::optional<speed_t> StandardSpeed(uint32_t rate) {
  switch (rate) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return std::nullopt;
  }
}

void SetParity(termios& t, Parity parity) {
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  if (parity == Parity::kNone) return;
  t.c_cflag |= PARENB;
  t.c_iflag |= INPCK;
  if (parity == Parity::kOdd) t.c_cflag |= PARODD;
}

void SetDataBits(termios& t, int bits) {
  tcflag_t size = CS8;
  switch (bits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    default:
      break;
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  t.c_cflag |= size;
}

// termios knows one or two stop bits; 1.5 gets two, the nearest that is not shorter.
void SetStopBits(termios& t, StopBits stop) {
  if (stop == StopBits::kOne) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  } else {
    t.c_cflag |= CSTOPB;
  }
}

void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

class TtyDevice final : public SerialDevice {
 public:
  TtyDevice(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  ~TtyDevice() override { Close(); }
  TtyDevice(const TtyDevice&) = delete;
  TtyDevice& operator=(const TtyDevice&) = delete;

  SystemError Configure(const LineSettings& settings) override {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return {"tcgetattr", errno};
    MakeRaw(t);
    if (settings.parity) SetParity(t, *settings.parity);
    if (settings.dataBits) SetDataBits(t, *settings.dataBits);
    if (settings.stopBits) SetStopBits(t, *settings.stopBits);
    std::optional<speed_t> speed;
    if (settings.baudRate) speed = StandardSpeed(*settings.baudRate);
    if (speed) {
      cfsetispeed(&t, *speed);
      cfsetospeed(&t, *speed);
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return {"tcsetattr", errno};
    if (settings.baudRate && !speed && !SetLineRate(fd_, *settings.baudRate)) {
      return {"the line rate (termios2)", errno};
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &lines);  // a pty refuses modem lines: nothing to do then
    return {};
  }

  void Purge() override { tcflush(fd_, TCIOFLUSH); }

  void SetDtr(bool on) override {
    int line = TIOCM_DTR;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
  }

  WaitResult WaitEvent() override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        PauseUnlessWoken(kFailedWaitPauseMs);
        return WaitResult::kNoEvent;
      }
      if (fds[1].revents != 0) return WaitResult::kNoEvent;
      const short events = fds[0].revents;
      // Bytes that came in just before a hang-up are still read first.
      if ((events & POLLIN) != 0 && BytesWaiting() > 0) return WaitResult::kReceived;
      if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) return WaitResult::kGone;
      if ((events & POLLIN) != 0) return WaitResult::kReceived;
    }
  }

  void WaitForWake() override {
    for (;;) {
      pollfd fd{wakeFd_, POLLIN, 0};
      const int n = poll(&fd, 1, -1);
      if (n > 0) return;
      if (n < 0 && errno != EINTR) {
        PauseUnlessWoken(kFailedWaitPauseMs);
        return;
      }
    }
  }

  void Wake() override {
    const uint64_t one = 1;
    // The counter only grows, so the descriptor stays readable for every later wait.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }

  int BytesWaiting() override {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0) return 0;
    return std::max(n, 0);
  }

  ReadOutcome Read(uint8_t* buffer, int count) override {
    ReadOutcome out;
    const int error = ReadOnce(buffer, count, out);
    if (error == 0) return out;
    out.error = {"read", error};
    if (error != EAGAIN) return out;
    // Nothing there yet: give the bytes up to a second to come, as a pending read would.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (PollUntil(fds, 2, Clock::now() + std::chrono::milliseconds(kPendingReadLimitMs)) &&
        fds[0].revents != 0) {
      ReadOnce(buffer, count, out);
    }
    return out;
  }

  bool Write(const uint8_t* bytes, int count, std::chrono::milliseconds limit) override {
    if (count < 0 || (count > 0 && bytes == nullptr)) return false;
    const Clock::time_point deadline = Clock::now() + limit;
    int done = 0;
    while (done < count) {
      const ssize_t n = write(fd_, bytes + done, static_cast<size_t>(count - done));
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      pollfd fd{fd_, POLLOUT, 0};
      if (!PollUntil(&fd, 1, deadline)) return false;
      if ((fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return true;
  }

  void Close() override {
    if (fd_ >= 0) {
      ioctl(fd_, TIOCNXCL);  // the exclusive mark would outlive us while others hold the tty
      close(fd_);
      fd_ = -1;
    }
    if (wakeFd_ >= 0) {
      close(wakeFd_);
      wakeFd_ = -1;
    }
  }

 private:
  // 0 when bytes were read, else the errno of the failure (EIO and end of file mean the
  // device went away and set out.gone).
  int ReadOnce(uint8_t* buffer, int count, ReadOutcome& out) {
    for (;;) {
      const ssize_t n = read(fd_, buffer, static_cast<size_t>(count));
      if (n > 0) {
        out.count = static_cast<int>(n);
        return 0;
      }
      const int error = n == 0 ? EIO : errno;
      if (error == EINTR) continue;
      // A hung-up tty reads as end of file; a pty whose master closed gives EIO.
      if (error == EIO) out.gone = true;
      return error;
    }
  }

  // True when an event came before the deadline.
  static bool PollUntil(pollfd* fds, nfds_t n, Clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      const int r = poll(fds, n, static_cast<int>(std::min<long long>(left, 60000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  void PauseUnlessWoken(int ms) {
    pollfd fd{wakeFd_, POLLIN, 0};
    poll(&fd, 1, ms);
  }

  int fd_;
  int wakeFd_;
};

OpenError MakeError(int code, std::string text = {}) {
  return {code, text.empty() ? std::generic_category().message(code) : std::move(text)};
}

}  // namespace

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, OpenError* error) {
  OpenError failure;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = MakeError(errno);
  } else if (!isatty(fd)) {
    failure = MakeError(ENOTTY, "not a serial port");
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Root passes TIOCEXCL; the lock still makes a second opening fail.
    failure = errno == EWOULDBLOCK ? MakeError(EBUSY) : MakeError(errno);
  } else if (ioctl(fd, TIOCEXCL) != 0) {
    failure = MakeError(errno);
  } else if (const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); wakeFd < 0) {
    failure = MakeError(errno);
    ioctl(fd, TIOCNXCL);
  } else {
    return std::make_unique<TtyDevice>(fd, wakeFd);
  }
  if (fd >= 0) close(fd);
  if (error) *error = std::move(failure);
  return nullptr;
}

}  // namespace vornel
