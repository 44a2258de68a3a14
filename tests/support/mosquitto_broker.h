// A real mosquitto broker for tests, on 127.0.0.1 at free ports, with a generated
// configuration in a temporary folder that goes with it:
//   plainPort()  anonymous, no TLS (for the tests' own subscriber)
//   authPort()   user name and password required
//   tlsPort()    TLS with a server certificate for localhost and 127.0.0.1, signed by a
//                CA made for this broker (caFile()), user name and password required
// otherCaFile() is a CA that signed nothing: trusting it must fail the TLS check.
// Stop() and Start() stop and start the same broker on the same ports mid-test; it keeps
// no retained messages across a restart.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace vornel::test {

class MosquittoBroker {
 public:
  // Makes the files and starts the broker; throws std::runtime_error with the cause when
  // something is missing or it does not come up.
  MosquittoBroker();
  ~MosquittoBroker();  // stops the broker and removes the folder
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  void Start();
  void Stop();
  // Sends a signal to the running broker (SIGSTOP hangs it as a pulled cable would).
  void Signal(int signal) const;

  int plainPort() const { return plainPort_; }
  int authPort() const { return authPort_; }
  int tlsPort() const { return tlsPort_; }
  const std::string& caFile() const { return caFile_; }
  const std::string& otherCaFile() const { return otherCaFile_; }
  const std::string& folder() const { return dir_; }

  static constexpr const char* kUser = "bench";
  static constexpr const char* kPassword = "s3cret-for-tests";

 private:
  void MakeCertificates();
  void WriteConfig();

  std::string dir_;
  std::string config_;
  std::string caFile_;
  std::string otherCaFile_;
  int plainPort_ = 0;
  int authPort_ = 0;
  int tlsPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A port on 127.0.0.1 that nothing listens on right now.
int FreeLocalPort();

// Runs a program to its end; throws std::runtime_error with its output when it fails.
void RunTool(const std::vector<std::string>& argv);

}  // namespace vornel::test
