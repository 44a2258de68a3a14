#include <unistd.h>

#include "publish/host_identity.h"

namespace vornel::publish {

long ProcessId() {
  return static_cast<long>(getpid());
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace vornel::publish
