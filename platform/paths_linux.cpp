/*
 * Reads a symbolic link's own text without following it.
 */
#include "platform/paths.h"

#include <limits.h>
#include <unistd.h>

namespace vornel {

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  // readlink writes no terminating NUL, so n sets the length.
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace vornel
