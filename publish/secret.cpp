#include "publish/secret.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  // The name is UTF-8 on every system; a plain char path would be read in the Windows
  // code page.
  const std::filesystem::path path(std::u8string(passwordFile.begin(), passwordFile.end()));
  std::ifstream in(path);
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
