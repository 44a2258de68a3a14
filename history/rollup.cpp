/*
 * Samples gather in two maps, keyed by session and by the start of their minute or hour, and Write
 * sends each bucket through a prepared upsert that merges it into the stored row. The upsert adds
 * counts and sums, so writing one batch twice would count its samples twice. Write leaves the maps
 * as they are; Clear must follow before the next batch.
 */
#include "history/rollup.h"

#include <algorithm>

#include "history/schema.h"

namespace vornel::history {

void Aggregate::Add(const Values& v) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    // While n is 0, the first sample replaces the initial zeros; otherwise the minimum of positive
    // values would stay 0.
    lo[k] = n == 0 ? v[k] : std::min(lo[k], v[k]);
    hi[k] = n == 0 ? v[k] : std::max(hi[k], v[k]);
    sum[k] += v[k];
  }
  ++n;
}

void RollupBatch::Add(int64_t session, int64_t timeMs, const Values& v) {
  minutes_[{session, BucketStart(timeMs, kMinuteMs)}].Add(v);
  hours_[{session, BucketStart(timeMs, kHourMs)}].Add(v);
}

void RollupBatch::Clear() {
  minutes_.clear();
  hours_.clear();
}

namespace {

void WriteTable(Statement& upsert, const std::map<std::pair<int64_t, int64_t>, Aggregate>& rows) {
  for (const auto& [key, a] : rows) {
    upsert.Bind(1, key.first).Bind(2, key.second).Bind(3, a.n);
    for (std::size_t k = 0; k < a.lo.size(); ++k) {
      // After session, bucket start and count, value k takes three parameters, in the order
      // RollupValueColumns lists them: k = 2 binds 10, 11 and 12.
      const int p = 4 + 3 * static_cast<int>(k);
      upsert.Bind(p, a.lo[k]).Bind(p + 1, a.hi[k]).Bind(p + 2, a.sum[k]);
    }
    upsert.Run();
  }
}

}  // namespace

void RollupBatch::Write(Statement& minuteUpsert, Statement& hourUpsert) const {
  WriteTable(minuteUpsert, minutes_);
  WriteTable(hourUpsert, hours_);
}

std::string RollupBatch::UpsertSql(const char* table) {
  std::string sql = std::string("INSERT INTO ") + table + "(session, t, n, " +
                    RollupValueColumns() + ") VALUES(?, ?, ?";
  for (int k = 0; k < 3 * kValueCount; ++k) sql += ", ?";
  sql += ") ON CONFLICT(session, t) DO UPDATE SET n = n + excluded.n";
  for (std::string_view column : kValueColumns) {
    const std::string c(column);
    sql += ", " + c + "_min = min(" + c + "_min, excluded." + c + "_min)";
    sql += ", " + c + "_max = max(" + c + "_max, excluded." + c + "_max)";
    sql += ", " + c + "_sum = " + c + "_sum + excluded." + c + "_sum";
  }
  return sql;
}

}  // namespace vornel::history
