// A file written beside its final name that takes that name only once it is complete, so
// that a failed or cancelled write never leaves half a file there. One file per system.
// One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vornel {

class ReplacingFile {
 public:
  // Opens the temporary file in the named file's folder; error() says why it could not.
  explicit ReplacingFile(std::string path);
  // Removes the temporary file unless Commit() put it in place.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False once anything failed; error() then says what.
  bool Write(std::string_view text);
  // Puts everything on the disk and the file under its name, replacing what was there.
  bool Commit();
  // "<path>: <the system's reason>" of the first failure; empty while none.
  const std::string& error() const { return error_; }

 private:
  struct Handle;
  bool Fail(int code);

  std::string path_;
  std::string temp_;
  std::unique_ptr<Handle> handle_;
  std::string error_;
};

}  // namespace vornel
