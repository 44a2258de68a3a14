// Samples stored as blocks: the samples of one ten-second window of a session in one
// row, each as varint differences from the one before (time from the block's first, the
// ten values from zero). A block costs about a dozen bytes a sample, and one row insert
// serves twenty samples, where a row a sample cost forty bytes and a row insert each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "history/sample_values.h"

namespace vornel::history {

inline constexpr int64_t kBlockMs = 10'000;

class SampleBlock {
 public:
  // True when `timeMs` belongs in this block (always, when it is empty).
  bool Fits(int64_t timeMs) const;
  void Append(int64_t timeMs, const Values& values);

  bool empty() const { return count_ == 0; }
  int count() const { return count_; }
  int64_t firstMs() const { return firstMs_; }
  int64_t lastMs() const { return lastMs_; }
  const std::string& bytes() const { return bytes_; }

  // Calls `visit` for each sample of a stored block, in the order they were appended;
  // false when the bytes end in the middle of a sample or a difference leaves the range
  // of its field (a damaged block).
  static bool Decode(int64_t firstMs, std::string_view bytes,
                     const std::function<void(int64_t timeMs, const Values&)>& visit);

 private:
  std::string bytes_;
  int count_ = 0;
  int64_t firstMs_ = 0;
  int64_t lastMs_ = 0;
  Values last_{};
};

}  // namespace vornel::history
