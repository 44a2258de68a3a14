// Feeds arbitrary bytes as the kernel's lock list to the reader that names a held port's
// holders. Whatever it returns is handed to kill() and /proc/<pid>, so every pid must be
// a real process id: positive, never a process group or a truncated number.
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/open_diagnosis.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(const std::string& text, dev_t dev, ino_t ino) {
  std::istringstream locks(text);
  const std::vector<pid_t> pids = vornel::LockHoldersIn(locks, dev, ino);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  Require(pids.size() <= lines);
  for (const pid_t pid : pids) Require(pid > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The devices the seeds name: a pty on devpts (00:1a) and a file on device mapper
  // (fd:0b), so that mutations of matching lines stay matching.
  Check(text, makedev(0x00, 0x1a), 77);
  Check(text, makedev(0xfd, 0x0b), 9);
  return 0;
}
