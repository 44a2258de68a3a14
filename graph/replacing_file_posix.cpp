/*
 * Writes to a mkostemp file beside the target and renames it over the target in Commit, after
 * fsync and close have succeeded. error_ keeps the first failure and blocks later writes and the
 * commit. A non-empty temp_ names a file still to be removed, which is what makes the destructor
 * unlink it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "graph/replacing_file.h"

namespace vornel {

struct ReplacingFile::Handle {
  int fd = -1;
};

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {
  // mkostemp puts the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(path_.begin(), path_.end());
  const std::string_view pattern = ".XXXXXX";
  name.insert(name.end(), pattern.begin(), pattern.end());
  name.push_back('\0');
  handle_->fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle_->fd < 0) {
    Fail(errno);
    return;
  }
  temp_ = name.data();
  // mkostemp makes it private; an export is for others to read.
  if (::fchmod(handle_->fd, 0644) != 0) Fail(errno);
}

ReplacingFile::~ReplacingFile() {
  if (handle_->fd >= 0) ::close(handle_->fd);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool ReplacingFile::Fail(int code) {
  if (error_.empty()) error_ = path_ + ": " + std::strerror(code);
  return false;
}

bool ReplacingFile::Write(std::string_view text) {
  if (!error_.empty()) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(handle_->fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // write may take less than it was given; the loop sends the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplacingFile::Commit() {
  if (!error_.empty()) return false;
  if (::fsync(handle_->fd) != 0) return Fail(errno);
  const int fd = handle_->fd;
  // Cleared before close, so that the destructor does not close the same number again if close
  // fails.
  handle_->fd = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
  temp_.clear();
  return true;
}

}  // namespace vornel
