// A child process for the fault tests: records, or holds the file's write lock, as a
// program other than the test would.
//
//   history_test_helper record PATH [--fsize BYTES] [--batches N] [--as-nobody]
//     records a session in batches of 200 samples, printing "committed N" after each
//     batch on the disk, until N batches are done (default: until the file fails, recording
//     pauses on a full disk, or the process is killed); the recorder's one error goes to
//     stderr; ends with "stopped".
//   history_test_helper read PATH [--as-nobody]
//     prints "sessions N" as a reader finds them, or the reader's error on stderr and
//     exits 1.
//   history_test_helper hold PATH
//     takes the write lock with an open transaction, prints "holding", and keeps it
//     until SIGTERM.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "history/history_file.h"
#include "history/history_reader.h"
#include "history/recorder.h"
#include "history/sqlite_db.h"
#include "tests/history/history_fixture.h"

using namespace vornel;
using namespace vornel::history;
using namespace std::chrono_literals;

namespace {

int Record(const std::string& path, long batches) {
  RecorderOptions options;
  options.commitInterval = 100ms;
  options.onError = [](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
  };
  Recorder recorder(path, options);
  recorder.BeginSession({test::kT0, "SIM1", "19200", 0x60, "history_test_helper"});
  int64_t t = test::kT0;
  for (long b = 0; batches == 0 || b < batches; ++b) {
    for (int k = 0; k < 200; ++k) {
      t += 500;
      recorder.Sample(t, test::Status(static_cast<uint16_t>(4800 + k), (k / 50) % 2 ? 1 : 0));
    }
    if (!recorder.Flush(30s)) break;
    std::printf("committed %llu\n",
                static_cast<unsigned long long>(recorder.stats().committedSamples));
    std::fflush(stdout);
  }
  // Monitoring would go on: the calls stay harmless once recording stopped.
  if (recorder.failed()) {
    for (int k = 0; k < 100; ++k) recorder.Sample(t + k, test::Status(4900));
  }
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}

volatile sig_atomic_t gTerm = 0;

int Hold(const std::string& path) {
  signal(SIGTERM, [](int) { gTerm = 1; });
  Connection db(path, Connection::Mode::kReadWrite);
  db.Exec("BEGIN IMMEDIATE");
  db.Exec(
      "INSERT INTO session(start_ms, port, baud, battery_id, program) "
      "VALUES(0, 'held', '0', 0, 'hold')");
  std::printf("holding\n");
  std::fflush(stdout);
  while (!gTerm) pause();
  db.Exec("ROLLBACK");
  return 0;
}

int Read(const std::string& path) {
  try {
    HistoryReader reader(path);
    std::printf("sessions %zu\n", reader.Sessions().size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

bool DropToNobody() {
  if (getuid() != 0) return true;
  const gid_t none = 65534;
  return setgroups(1, &none) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: history_test_helper record|hold PATH [options]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  long batches = 0;
  for (int k = 3; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--fsize" && k + 1 < argc) {
      const rlim_t size = std::strtoull(argv[++k], nullptr, 10);
      // The recorder itself must keep SIGXFSZ from killing the process.
      const rlimit limit{size, size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    } else if (arg == "--batches" && k + 1 < argc) {
      batches = std::strtol(argv[++k], nullptr, 10);
    } else if (arg == "--as-nobody") {
      if (!DropToNobody()) return 3;
    } else {
      return 2;
    }
  }
  if (mode == "record") return Record(path, batches);
  if (mode == "hold") return Hold(path);
  if (mode == "read") return Read(path);
  return 2;
}
