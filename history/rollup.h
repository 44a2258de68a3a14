// Minimum, maximum and sum of each value over the samples of one bucket (a minute or an
// hour of one session), merged into the roll-up tables by upsert.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "history/sample_values.h"
#include "history/sqlite_db.h"

namespace vornel::history {

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kHourMs = 3'600'000;

// The start of the bucket that holds `timeMs` (also before 1970).
constexpr int64_t BucketStart(int64_t timeMs, int64_t widthMs) {
  const int64_t q = timeMs / widthMs;
  return (q - (timeMs % widthMs < 0 ? 1 : 0)) * widthMs;
}

struct Aggregate {
  int64_t n = 0;
  Values lo{};
  Values hi{};
  std::array<int64_t, kValueCount> sum{};

  void Add(const Values& v);
};

// The buckets one batch touched, written in the batch's transaction.
class RollupBatch {
 public:
  void Add(int64_t session, int64_t timeMs, const Values& v);
  // Merges every bucket into rollup_minute and rollup_hour.
  void Write(Statement& minuteUpsert, Statement& hourUpsert) const;
  void Clear();

  // "INSERT INTO <table> ... ON CONFLICT DO UPDATE ..." with 3 + 30 parameters.
  static std::string UpsertSql(const char* table);

 private:
  using Key = std::pair<int64_t, int64_t>;  // session, bucket start
  std::map<Key, Aggregate> minutes_;
  std::map<Key, Aggregate> hours_;
};

}  // namespace vornel::history
