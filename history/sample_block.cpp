/*
 * Append turns each sample into varint differences from the one before, and Decode adds them up
 * again from firstMs, which is not in the bytes and must be kept beside them. Both start from zero
 * values and take the time first, then the values in order, so a change to one needs the same
 * change in the other. Append does not check the window; that is for Fits to answer beforehand.
 */
#include "history/sample_block.h"

#include <cstdint>

#include "history/rollup.h"

namespace vornel::history {

namespace {

void PutVarint(std::string& out, int64_t value) {
  // Zigzag: small magnitudes of either sign take one byte.
  auto u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  // Low seven bits go first, the top bit marking that more follow: 300 zigzags to 600 and is
  // written as 0xD8 0x04.
  while (u >= 0x80) {
    out.push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<char>(u));
}

bool GetVarint(std::string_view in, std::size_t& pos, int64_t& value) {
  uint64_t u = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) return false;
    const auto byte = static_cast<uint8_t>(in[pos++]);
    u |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      // Undoes the zigzag: 5 gives 2 ^ -1 = -3, and 6 gives 3 ^ 0 = 3.
      value = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
      return true;
    }
  }
  return false;
}

}  // namespace

bool SampleBlock::Fits(int64_t timeMs) const {
  return count_ == 0 || BucketStart(timeMs, kBlockMs) == BucketStart(firstMs_, kBlockMs);
}

void SampleBlock::Append(int64_t timeMs, const Values& values) {
  if (count_ == 0) {
    firstMs_ = timeMs;
    lastMs_ = timeMs;
    last_ = {};
  }
  PutVarint(bytes_, timeMs - lastMs_);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Widened first, since the difference of two 32-bit values may not fit in 32 bits.
    PutVarint(bytes_, int64_t{values[k]} - last_[k]);
  }
  lastMs_ = timeMs;
  last_ = values;
  ++count_;
}

bool SampleBlock::Decode(int64_t firstMs, std::string_view bytes,
                         const std::function<void(int64_t timeMs, const Values&)>& visit) {
  std::size_t pos = 0;
  int64_t t = firstMs;
  Values v{};
  while (pos < bytes.size()) {
    int64_t d = 0;
    if (!GetVarint(bytes, pos, d)) return false;
    // A damaged block may hold any difference: one that leaves the range of its field is
    // no sample, like bytes cut short.
    if (__builtin_add_overflow(t, d, &t)) return false;
    for (auto& value : v) {
      if (!GetVarint(bytes, pos, d)) return false;
      int64_t sum = 0;
      if (__builtin_add_overflow(int64_t{value}, d, &sum) || sum < INT32_MIN || sum > INT32_MAX) {
        return false;
      }
      value = static_cast<int32_t>(sum);
    }
    // Samples ahead of a damaged spot have already been visited by the time false is returned.
    visit(t, v);
  }
  return true;
}

}  // namespace vornel::history
