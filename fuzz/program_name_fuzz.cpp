// Feeds arbitrary bytes as a process's /proc/<pid>/comm to the reader that names the
// program holding a port. Any process may choose its own name; what comes back goes into a
// one-line message on the operator's terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "platform/open_diagnosis.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream comm(text);
  const std::optional<std::string> name = vornel::ProgramNameIn(comm);
  Require(name.has_value() == (!text.empty() && text[0] != '\n'));
  if (!name) return 0;
  Require(name->size() == text.find('\n') ||
          (text.find('\n') == std::string::npos && name->size() == text.size()));
  for (const char c : *name) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  return 0;
}
