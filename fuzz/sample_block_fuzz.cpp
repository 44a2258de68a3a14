// Feeds arbitrary bytes to the decoder of the sample blocks read back from a history file,
// and folds what it gives as the graph does: a damaged file must never crash a reader.
//   - every sample decoded lies after the bytes before it were read (no reading past them);
//   - a block re-encoded from what decoded whole decodes to the same samples.
//
// Input layout: [8 bytes: the block's first time][the block's bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "history/sample_block.h"
#include "history/series_fold.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vornel::history;
  if (size < 8) return 0;
  int64_t first = 0;
  std::memcpy(&first, data, 8);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 8), size - 8);
  std::vector<std::pair<int64_t, Values>> samples;
  const bool whole = SampleBlock::Decode(first, bytes, [&](int64_t t, const Values& v) {
    samples.emplace_back(t, v);
  });
  // Each sample takes at least eleven bytes.
  Require(samples.size() * 11 <= bytes.size());

  // The reader folds the samples of its span only, and spans are clamped to 2^60.
  constexpr int64_t kFar = int64_t{1} << 60;
  if (first > -kFar && first < kFar) {
    SeriesFold fold(first, 1000);
    int64_t inSpan = 0;
    for (const auto& [t, v] : samples) {
      if (t >= first && t < first + kFar) {
        fold.AddSample(t, v);
        ++inSpan;
      }
    }
    int64_t count = 0;
    for (const SeriesPoint& p : fold.Take()) count += p.count;
    Require(count == inSpan);
  }

  if (whole && !samples.empty()) {
    SampleBlock block;
    for (const auto& [t, v] : samples) block.Append(t, v);
    std::size_t k = 0;
    Require(SampleBlock::Decode(block.firstMs(), block.bytes(), [&](int64_t t, const Values& v) {
      Require(k < samples.size() && samples[k].first == t && samples[k].second == v);
      ++k;
    }));
    Require(k == samples.size());
  }
  return 0;
}
