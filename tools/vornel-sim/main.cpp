// vornel-sim: a battery pack on a pseudo-terminal, for developing and testing the monitor.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim_announce.h"
#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "tools/vornel-sim/pack_model.h"
#include "tools/vornel-sim/reply_shaper.h"
#include "tools/vornel-sim/request_scanner.h"
#include "tools/vornel-sim/sim_options.h"

namespace vornel::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Replies waiting beyond this mean nobody reads the port; later ones are dropped.
constexpr std::size_t kMaxPendingBytes = std::size_t{64} * 1024;

// Withdraws the port from the list when the simulator ends, however it ends.
class Listing {
 public:
  Listing(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  ~Listing() {
    if (!name_.empty()) Withdraw(dir_, name_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string dir_;
  std::string name_;
};

int Fail(const char* what, int error) {
  std::fprintf(stderr, "vornel-sim: %s: %s\n", what, std::strerror(error));
  return 1;
}

struct Pending {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  std::size_t sent = 0;
};

class Simulator {
 public:
  Simulator(const SimOptions& options, uint64_t seed)
      : options_(options),
        model_(seed, options.fixed),
        shaper_(options.faults, seed ^ 0x9E3779B97F4A7C15ULL),
        start_(Clock::now()),
        modelTime_(start_) {}

  int Run(int signalFd, UniqueFd& master, UniqueFd& slave);

 private:
  void Log(const std::string& line) const {
    if (!options_.verbose) return;
    const std::chrono::duration<double> t = Clock::now() - start_;
    std::fprintf(stderr, "[%9.3f] %s\n", t.count(), line.c_str());
  }
  bool Silent(Clock::time_point now) const;
  void OnFrame(const ScannedFrame& frame);
  // Writes what is due. Returns 0 or the errno of a failed write; `blocked` tells that
  // the port takes no more for now.
  int WriteDue(int fd, bool& blocked);

  const SimOptions& options_;
  PackModel model_;
  ReplyShaper shaper_;
  RequestScanner scanner_;
  Clock::time_point start_;
  Clock::time_point modelTime_;
  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;
};

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

bool Simulator::Silent(Clock::time_point now) const {
  if (!options_.silenceAfter && !options_.silenceFor) return false;
  const Clock::time_point from = start_ + Seconds(options_.silenceAfter.value_or(0));
  if (now < from) return false;
  return !options_.silenceFor || now < from + Seconds(*options_.silenceFor);
}

void Simulator::OnFrame(const ScannedFrame& frame) {
  const uint8_t id = options_.batteryId;
  if (!frame.isRequest) {
    Log("rx " + HexBytes(frame.bytes) + "  (not a status request, ignored)");
    return;
  }
  if (frame.batteryId != id) {
    Log("rx " + HexBytes(frame.bytes) + "  (for another pack, ignored)");
    return;
  }
  const Clock::time_point now = Clock::now();
  if (Silent(now)) {
    Log("rx " + HexBytes(frame.bytes) + "  (silent, no reply)");
    return;
  }
  Log("rx " + HexBytes(frame.bytes));

  const std::chrono::duration<double> elapsed = now - modelTime_;
  model_.Advance(elapsed.count() * options_.speed);
  modelTime_ = now;

  StatusRequest request{};
  std::copy(frame.bytes.begin(), frame.bytes.end(), request.begin());
  ShapedReply reply = shaper_.Shape(id, request, model_.Status());
  std::size_t size = 0;
  for (const Piece& p : reply.pieces) size += p.bytes.size();
  if (pendingBytes_ + size > kMaxPendingBytes) {
    Log("nobody reads the port: reply dropped");
    return;
  }
  Clock::time_point due = now + options_.replyDelay;
  for (Piece& p : reply.pieces) {
    due += p.pauseBefore;
    Log("tx " + HexBytes(p.bytes) + (reply.faults.empty() ? "" : "  [" + reply.faults + "]"));
    pendingBytes_ += p.bytes.size();
    pending_.push_back({due, std::move(p.bytes)});
  }
}

int Simulator::WriteDue(int fd, bool& blocked) {
  blocked = false;
  while (!pending_.empty() && pending_.front().due <= Clock::now()) {
    Pending& p = pending_.front();
    const ssize_t n = write(fd, p.bytes.data() + p.sent, p.bytes.size() - p.sent);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN) {
        blocked = true;
        return 0;
      }
      return error;
    }
    p.sent += static_cast<std::size_t>(n);
    pendingBytes_ -= static_cast<std::size_t>(n);
    if (p.sent == p.bytes.size()) pending_.pop_front();
  }
  return 0;
}

int Simulator::Run(int signalFd, UniqueFd& master, UniqueFd& slave) {
  std::optional<Clock::time_point> hangupAt;
  if (options_.hangupAfter) hangupAt = start_ + Seconds(*options_.hangupAfter);
  const auto onFrame = [this](const ScannedFrame& f) { OnFrame(f); };

  for (;;) {
    if (hangupAt && Clock::now() >= *hangupAt) {
      master.Reset();
      slave.Reset();
      std::fprintf(stderr, "vornel-sim: hung up\n");
      return 0;
    }
    bool blocked = false;
    if (const int error = WriteDue(master.get(), blocked); error != 0) {
      return Fail("writing the pseudo-terminal", error);
    }

    std::optional<Clock::time_point> wake = hangupAt;
    if (!pending_.empty() && !blocked) {
      wake = std::min(wake.value_or(Clock::time_point::max()), pending_.front().due);
    }
    int timeoutMs = -1;
    if (wake) {
      // Rounded up, so that a wait never ends just before it is due and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
      timeoutMs =
          static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 3600000));
    }
    pollfd fds[2] = {{signalFd, POLLIN, 0},
                     {master.get(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}};
    if (poll(fds, 2, timeoutMs) < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return Fail("poll", error);
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        Log(std::string("stopped by ") + sigabbrev_np(static_cast<int>(info.ssi_signo)));
      }
      return 0;
    }
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
      uint8_t buffer[4096];
      const ssize_t n = read(master.get(), buffer, sizeof buffer);
      const int error = errno;
      if (n < 0 && error != EAGAIN && error != EINTR) {
        return Fail("reading the pseudo-terminal", error);
      }
      if (n == 0) return Fail("reading the pseudo-terminal", EIO);
      if (n > 0) scanner_.Feed(std::span(buffer, static_cast<std::size_t>(n)), onFrame);
    }
  }
}

bool SetCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int Run(const SimOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  // Stop signals arrive through a descriptor, so the loop ends cleanly and withdraws.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A hang-up ends it too, unless it was started to ignore one (nohup).
  struct sigaction hup {};
  if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
    sigaddset(&stopSignals, SIGHUP);
  }
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("sigprocmask", errno);
  UniqueFd signalFd(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signalFd.get() < 0) return Fail("signalfd", errno);

  int masterFd = -1;
  int slaveFd = -1;
  if (openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) {
    return Fail("cannot open a pseudo-terminal", errno);
  }
  UniqueFd master(masterFd);
  // Held for the whole run: without an open slave, reading the master fails with EIO.
  UniqueFd slave(slaveFd);
  if (!SetCloseOnExec(master.get()) || !SetCloseOnExec(slave.get())) {
    return Fail("fcntl", errno);
  }
  // A fresh pty echoes and cooks its input; it must be raw before the first byte.
  termios tio{};
  if (tcgetattr(slave.get(), &tio) != 0) return Fail("tcgetattr", errno);
  cfmakeraw(&tio);
  if (tcsetattr(slave.get(), TCSANOW, &tio) != 0) return Fail("tcsetattr", errno);
  const int flags = fcntl(master.get(), F_GETFL);
  if (flags < 0 || fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail("fcntl", errno);
  }
  char path[64] = {};
  if (const int error = ttyname_r(slave.get(), path, sizeof path); error != 0) {
    return Fail("ttyname_r", error);
  }

  std::optional<Listing> listing;
  if (options.announce) {
    const std::string dir = options.announceDir.empty() ? AnnounceDir() : options.announceDir;
    std::string name = Announce(dir, path, options.name);
    if (name.empty()) {
      const int error = errno;
      const std::string what =
          "cannot list the port in " + dir + (options.name.empty() ? "" : " as " + options.name);
      return Fail(what.c_str(), error);
    }
    listing.emplace(dir, std::move(name));
  }

  if (!listing) {
    std::printf("vornel-sim: pack %02X on %s\n", options.batteryId, path);
  } else {
    std::printf("vornel-sim: pack %02X on %s (listed as %s)\n", options.batteryId, path,
                listing->name().c_str());
  }
  std::fflush(stdout);

  const uint64_t seed = options.seed.value_or(std::random_device{}());
  Simulator simulator(options, seed);
  if (options.verbose) {
    std::fprintf(stderr, "vornel-sim: seed %llu\n", static_cast<unsigned long long>(seed));
  }
  return simulator.Run(signalFd.get(), master, slave);
}

}  // namespace
}  // namespace vornel::sim

int main(int argc, char** argv) {
  using namespace vornel::sim;
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vornel-sim: %s\nTry 'vornel-sim --help'.\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  return Run(parsed.options);
}
