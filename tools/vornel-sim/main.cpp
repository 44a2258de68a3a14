// vornel-sim: a battery pack on a pseudo-terminal, for developing and testing the monitor.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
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

#include "cmdline/option_table.h"
#include "platform/line_rate.h"
#include "platform/sim_announce.h"
#include "platform/stop_signals.h"
#include "platform/unique_fd.h"
#include "protocol/frame.h"
#include "tools/vornel-sim/pack_model.h"
#include "tools/vornel-sim/reply_shaper.h"
#include "tools/vornel-sim/request_scanner.h"
#include "tools/vornel-sim/sim_options.h"
#include "vornel_version.h"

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
  return cmdline::kExitFailure;
}

struct Pending {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  std::size_t sent = 0;
};

// One pack on the line: its values move on their own clock.
struct SimulatedPack {
  uint8_t id;
  PackModel model;
  Clock::time_point modelTime;
};

// Each pack gets a seed of its own and starts at another point of its cycle, so that a
// rack of them shows different values from the first reply on.
constexpr double kPackStagger = 1800;  // pack seconds between neighbours

class Simulator {
 public:
  Simulator(const SimOptions& options, uint64_t seed)
      : options_(options),
        shaper_(options.faults, seed ^ 0x9E3779B97F4A7C15ULL),
        start_(Clock::now()) {
    for (std::size_t i = 0; i < options.batteryIds.size(); ++i) {
      const uint8_t id = options.batteryIds[i];
      PackModel model(seed + 0xD1B54A32D192ED03ULL * i, options.fixed, options.capacityErrorPct);
      model.Advance(kPackStagger * static_cast<double>(i));
      packs_.push_back({id, std::move(model), start_});
    }
  }

  // Serves requests until a stop signal, a hang-up or a failure; the exit status.
  int Run(int signalFd, UniqueFd& master, UniqueFd& slave);

 private:
  void Log(const std::string& line) const {
    if (!options_.verbose) return;
    const std::chrono::duration<double> t = Clock::now() - start_;
    std::fprintf(stderr, "[%9.3f] %s\n", t.count(), line.c_str());
  }
  bool Silent(uint8_t id, Clock::time_point now) const;
  SimulatedPack* Find(uint8_t id);
  void OnFrame(const ScannedFrame& frame);
  void QueueReply(ShapedReply reply, Clock::time_point now);
  // Writes what is due. Returns 0 or the errno of a failed write; `blocked` tells that
  // the port takes no more for now.
  int WriteDue(int fd, bool& blocked);
  // How long poll may wait: until the next reply or the hang-up is due (none: no limit).
  std::optional<timespec> Wait(std::optional<Clock::time_point> hangupAt, bool blocked) const;
  // With line timing: the time one byte takes at the rate the monitor set on the port.
  Clock::duration ByteTime() const;
  // Reads what the monitor wrote and answers it. Returns 0 or the errno of a failure.
  int ReadRequests(int fd);

  const SimOptions& options_;
  std::vector<SimulatedPack> packs_;
  ReplyShaper shaper_;
  RequestScanner scanner_;
  Clock::time_point start_;
  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;
  int slaveFd_ = -1;                // where the monitor's line rate is read
  Clock::time_point lineFreeAt_{};  // with line timing: when the last reply's end is sent
};

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

bool Simulator::Silent(uint8_t id, Clock::time_point now) const {
  if (!options_.silenceAfter && !options_.silenceFor) return false;
  const auto& only = options_.silentIds;
  if (!only.empty() && std::find(only.begin(), only.end(), id) == only.end()) return false;
  const Clock::time_point from = start_ + Seconds(options_.silenceAfter.value_or(0));
  if (now < from) return false;
  return !options_.silenceFor || now < from + Seconds(*options_.silenceFor);
}

SimulatedPack* Simulator::Find(uint8_t id) {
  for (SimulatedPack& pack : packs_) {
    if (pack.id == id) return &pack;
  }
  return nullptr;
}

void Simulator::OnFrame(const ScannedFrame& frame) {
  if (!frame.isRequest) {
    Log("rx " + HexBytes(frame.bytes) + "  (not a status request, ignored)");
    return;
  }
  SimulatedPack* pack = Find(frame.batteryId);
  if (!pack) {
    Log("rx " + HexBytes(frame.bytes) + "  (for another pack, ignored)");
    return;
  }
  const Clock::time_point now = Clock::now();
  if (Silent(pack->id, now)) {
    Log("rx " + HexBytes(frame.bytes) + "  (silent, no reply)");
    return;
  }
  Log("rx " + HexBytes(frame.bytes));

  const std::chrono::duration<double> elapsed = now - pack->modelTime;
  pack->model.Advance(elapsed.count() * options_.speed);
  pack->modelTime = now;

  StatusRequest request{};
  std::copy(frame.bytes.begin(), frame.bytes.end(), request.begin());
  QueueReply(shaper_.Shape(pack->id, request, pack->model.Status()), now);
}

void Simulator::QueueReply(ShapedReply reply, Clock::time_point now) {
  std::size_t size = 0;
  for (const Piece& p : reply.pieces) size += p.bytes.size();
  if (pendingBytes_ + size > kMaxPendingBytes) {
    Log("nobody reads the port: reply dropped");
    return;
  }
  Clock::time_point due = now + options_.replyDelay;
  Clock::duration byteTime{};
  if (options_.lineTiming) {
    // The request ends on the wire after its own bytes' time, then the pack turns round;
    // a pack never talks over another's reply.
    byteTime = ByteTime();
    due = std::max(due + byteTime * static_cast<long>(kStatusRequestSize) + options_.turnaround,
                   lineFreeAt_);
  }
  for (Piece& p : reply.pieces) {
    due += p.pauseBefore;
    Log("tx " + HexBytes(p.bytes) + (reply.faults.empty() ? "" : "  [" + reply.faults + "]"));
    pendingBytes_ += p.bytes.size();
    if (!options_.lineTiming) {
      pending_.push_back({due, std::move(p.bytes)});
      continue;
    }
    // Each byte goes when its stop bit would have.
    for (const uint8_t byte : p.bytes) {
      due += byteTime;
      pending_.push_back({due, {byte}});
    }
  }
  if (options_.lineTiming) lineFreeAt_ = due;
}

Clock::duration Simulator::ByteTime() const {
  // 8N1: ten bits a byte. A rate that cannot be read counts as the default one.
  const uint32_t rate = GetLineRate(slaveFd_).value_or(19200);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(10LL * 1000000000LL / std::max<uint32_t>(rate, 1)));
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

std::optional<timespec> Simulator::Wait(std::optional<Clock::time_point> hangupAt,
                                        bool blocked) const {
  std::optional<Clock::time_point> wake = hangupAt;
  if (!pending_.empty() && !blocked) {
    wake = std::min(wake.value_or(Clock::time_point::max()), pending_.front().due);
  }
  if (!wake) return std::nullopt;
  const auto left = std::clamp<std::chrono::nanoseconds::rep>(
      std::chrono::ceil<std::chrono::nanoseconds>(*wake - Clock::now()).count(), 0,
      3600LL * 1000000000LL);
  return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

int Simulator::ReadRequests(int fd) {
  uint8_t buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  const int error = errno;
  if (n < 0 && error != EAGAIN && error != EINTR) return error;
  if (n == 0) return EIO;
  if (n > 0) {
    scanner_.Feed(std::span(buffer, static_cast<std::size_t>(n)),
                  [this](const ScannedFrame& f) { OnFrame(f); });
  }
  return 0;
}

int Simulator::Run(int signalFd, UniqueFd& master, UniqueFd& slave) {
  std::optional<Clock::time_point> hangupAt;
  if (options_.hangupAfter) hangupAt = start_ + Seconds(*options_.hangupAfter);
  slaveFd_ = slave.get();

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
    pollfd fds[2] = {{signalFd, POLLIN, 0},
                     {master.get(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0}};
    const std::optional<timespec> wait = Wait(hangupAt, blocked);
    if (ppoll(fds, 2, wait ? &*wait : nullptr, nullptr) < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return Fail("poll", error);
    }
    if (fds[0].revents & POLLIN) {
      if (const int stop = TakeStopSignals(signalFd); stop != 0) {
        Log(std::string("stopped by ") + sigabbrev_np(stop));
      }
      return 0;
    }
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (const int error = ReadRequests(master.get()); error != 0) {
        return Fail("reading the pseudo-terminal", error);
      }
    }
  }
}

bool SetCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

struct Pty {
  UniqueFd master;
  // Held for the whole run: without an open slave, reading the master fails with EIO.
  UniqueFd slave;
  std::string path;
};

// A raw pseudo-terminal with a non-blocking master. Returns 0 or the failure's exit status
// (after saying what failed).
int OpenPty(Pty& pty) {
  int masterFd = -1;
  int slaveFd = -1;
  if (openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) {
    return Fail("cannot open a pseudo-terminal", errno);
  }
  pty.master = UniqueFd(masterFd);
  pty.slave = UniqueFd(slaveFd);
  if (!SetCloseOnExec(pty.master.get()) || !SetCloseOnExec(pty.slave.get())) {
    return Fail("fcntl", errno);
  }
  // A fresh pty echoes and cooks its input; it must be raw before the first byte.
  termios tio{};
  if (tcgetattr(pty.slave.get(), &tio) != 0) return Fail("tcgetattr", errno);
  cfmakeraw(&tio);
  if (tcsetattr(pty.slave.get(), TCSANOW, &tio) != 0) return Fail("tcsetattr", errno);
  const int flags = fcntl(pty.master.get(), F_GETFL);
  if (flags < 0 || fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail("fcntl", errno);
  }
  char path[64] = {};
  if (const int error = ttyname_r(pty.slave.get(), path, sizeof path); error != 0) {
    return Fail("ttyname_r", error);
  }
  pty.path = path;
  return 0;
}

// Lists the port for the monitors. Returns 0 or the failure's exit status.
int ListPort(const SimOptions& options, const std::string& path, std::optional<Listing>& listing) {
  if (!options.announce) return 0;
  const std::string dir = AnnounceDirOf(options.announceDir);
  std::string name = Announce(dir, path, options.name);
  if (name.empty()) {
    const int error = errno;
    const std::string what =
        "cannot list the port in " + dir + (options.name.empty() ? "" : " as " + options.name);
    return Fail(what.c_str(), error);
  }
  listing.emplace(dir, std::move(name));
  return 0;
}

// The one line a user or a test reads first: which packs, on which port.
void PrintBanner(const SimOptions& options, const std::string& path,
                 const std::optional<Listing>& listing) {
  std::string packs = options.batteryIds.size() == 1 ? "pack" : "packs";
  for (const uint8_t id : options.batteryIds) packs += " " + HexByte(id);
  std::string line = "vornel-sim: " + packs + " on " + path;
  if (listing) line += " (listed as " + listing->name() + ")";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Run(const SimOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  // Stop signals arrive through a descriptor, so the loop ends cleanly and withdraws; a
  // hang-up ends it too.
  BlockStopSignals(Hangup::kStops);
  UniqueFd signalFd(OpenStopSignalFd(Hangup::kStops));
  if (signalFd.get() < 0) return Fail("signals", errno);

  Pty pty;
  if (const int status = OpenPty(pty); status != 0) return status;
  std::optional<Listing> listing;
  if (const int status = ListPort(options, pty.path, listing); status != 0) return status;
  PrintBanner(options, pty.path, listing);

  const uint64_t seed = options.seed.value_or(std::random_device{}());
  if (options.verbose) {
    std::fprintf(stderr, "vornel-sim: seed %llu\n", static_cast<unsigned long long>(seed));
  }
  Simulator simulator(options, seed);
  return simulator.Run(signalFd.get(), pty.master, pty.slave);
}

}  // namespace
}  // namespace vornel::sim

int main(int argc, char** argv) {
  using namespace vornel::sim;
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    return vornel::cmdline::RefuseUsage(stderr, "vornel-sim", parsed.error);
  }
  if (parsed.options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return vornel::cmdline::kExitOk;
  }
  if (parsed.options.version) {
    std::printf("vornel-sim %s\n", vornel::kVersion);
    return vornel::cmdline::kExitOk;
  }
  return Run(parsed.options);
}
