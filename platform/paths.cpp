/*
 * Checks and cuts names as plain text, without touching the file system.
 */
#include "platform/paths.h"

namespace vornel {

bool IsPortName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and be refused.
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string Basename(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vornel
