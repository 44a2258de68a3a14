#include "publish/secret.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vornel::publish {

LoadedSecret LoadPassword(const std::string& passwordFile) {
  LoadedSecret secret;
  if (passwordFile.empty()) {
    if (const char* env = std::getenv(kPasswordEnvVar)) {
      secret.value = env;
      secret.found = true;
    }
    return secret;
  }
  std::ifstream in(passwordFile);
  if (!in) {
    const int error = errno;
    secret.error = "cannot read the password file " + passwordFile + ": " + std::strerror(error);
    return secret;
  }
  std::getline(in, secret.value);
  if (!secret.value.empty() && secret.value.back() == '\r') secret.value.pop_back();
  secret.found = true;
  return secret;
}

}  // namespace vornel::publish
