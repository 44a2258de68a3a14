// A raw pseudo-terminal pair for tests that play the far end of a serial line.
//
// The code under test opens slavePath() as its port; the test reads and writes the
// master. The pair keeps its own slave descriptor open (the master reads EIO while no
// slave is open) until CloseSlave(). CloseMaster() is how a test pulls the plug.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vornel::test {

class PtyPair {
 public:
  // Opens the pair and sets both ends raw. Throws std::system_error on failure.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return slavePath_; }

  // Writes every byte to the master; false on error.
  bool Write(const std::vector<uint8_t>& bytes);
  bool Write(const std::string& text);

  // Reads from the master until count bytes came or the time ran out; returns what came.
  std::vector<uint8_t> Read(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));

  void CloseMaster();
  void CloseSlave();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace vornel::test
