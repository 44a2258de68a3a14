// Feeds arbitrary bytes as a simulator's announcement file to the port list's reader: the
// file is anyone's to write in a shared folder. What it accepts is a /dev/pts path and a
// live process under the file's own name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim_announce.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

char gFolder[] = "/tmp/vornel-announce-fuzz-XXXXXX";  // plain storage: read at exit

const std::string& Folder() {
  static const std::string folder = [] {
    Require(mkdtemp(gFolder) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(gFolder, ignored);
    });
    return std::string(gFolder);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "/SIM1";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const vornel::Announcement& a : vornel::ReadAnnouncements(Folder())) {
    Require(a.name == "SIM1");
    Require(a.ptyPath.rfind("/dev/pts/", 0) == 0);
    Require(a.pid > 0);
  }
  return 0;
}
