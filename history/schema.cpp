#include "history/schema.h"

#include <functional>
#include <vector>

#include "history/sample_values.h"

namespace vornel::history {

namespace {

// A session's columns after its id, the same in every version of the table.
constexpr const char* kSessionColumns =
    " start_ms INTEGER NOT NULL, end_ms INTEGER, end_kind INTEGER, port TEXT NOT NULL,"
    " baud TEXT NOT NULL, battery_id INTEGER NOT NULL, program TEXT NOT NULL);\n";

// Samples live in blocks (sample_block.h): t and last_t are the times of a block's first
// and last sample, n their count. Roll-ups hold the count and, per value, minimum,
// maximum and sum (the mean is sum / n), keyed by the start of their minute or hour.
std::string VersionOne() {
  std::string sql = std::string("CREATE TABLE session( id INTEGER PRIMARY KEY,") +
                    kSessionColumns +
                    "CREATE TABLE sample_block("
                    " id INTEGER PRIMARY KEY, session INTEGER NOT NULL, t INTEGER NOT NULL,"
                    " last_t INTEGER NOT NULL, n INTEGER NOT NULL, data BLOB NOT NULL);\n"
                    "CREATE INDEX sample_block_by_time ON sample_block(session, t);\n";
  std::string rollup;
  for (std::string_view column : kValueColumns) {
    for (const char* part : {"_min", "_max", "_sum"}) {
      rollup += ", ";
      rollup += column;
      rollup += part;
      rollup += " INTEGER NOT NULL";
    }
  }
  for (const char* table : {"rollup_minute", "rollup_hour"}) {
    sql += "CREATE TABLE ";
    sql += table;
    sql += "(session INTEGER NOT NULL, t INTEGER NOT NULL, n INTEGER NOT NULL" + rollup +
           ", PRIMARY KEY(session, t)) WITHOUT ROWID;\n";
  }
  sql +=
      "CREATE TABLE event("
      " session INTEGER NOT NULL, t INTEGER NOT NULL, kind INTEGER NOT NULL,"
      " detail INTEGER NOT NULL DEFAULT 0);\n"
      "CREATE INDEX event_by_session ON event(session, t);\n"
      "CREATE TABLE rejected("
      " session INTEGER NOT NULL, t INTEGER NOT NULL, reason INTEGER NOT NULL,"
      " count INTEGER NOT NULL, PRIMARY KEY(session, t, reason)) WITHOUT ROWID;\n";
  return sql;
}

// Session ids are never handed out twice: after a prune, a new session with the id of a
// deleted one would be read as the old run's continuation. AUTOINCREMENT cannot be added
// to a table, so it is rebuilt; its sequence starts at the highest id kept. The graph
// asks for one kind of event of one alarm bit before a time: an index answers that
// without reading the session's other events.
std::string VersionTwo() {
  return std::string("CREATE TABLE session_v2( id INTEGER PRIMARY KEY AUTOINCREMENT,") +
         kSessionColumns +
         "INSERT INTO session_v2 SELECT id, start_ms, end_ms, end_kind, port, baud, battery_id,"
         " program FROM session;\n"
         "DROP TABLE session;\n"
         "ALTER TABLE session_v2 RENAME TO session;\n"
         "CREATE INDEX event_by_kind ON event(session, kind, detail, t);\n";
}

// What the live energy counter added in each session (protocol/energy_totals.h); a
// session recorded before has no row and is counted from its samples.
std::string VersionThree() {
  return "CREATE TABLE session_energy("
         " session INTEGER PRIMARY KEY,"
         " charge_ah REAL NOT NULL, discharge_ah REAL NOT NULL,"
         " charge_wh REAL NOT NULL, discharge_wh REAL NOT NULL,"
         " measured_ms INTEGER NOT NULL, unmeasured_ms INTEGER NOT NULL);\n";
}

// Step k brings version k - 1 to version k. Append only.
const std::vector<std::function<std::string()>>& Steps() {
  static const std::vector<std::function<std::string()>> steps = {VersionOne, VersionTwo,
                                                                  VersionThree};
  return steps;
}

}  // namespace

void MigrateSchema(Connection& db, int fromVersion) {
  const auto& steps = Steps();
  for (std::size_t k = static_cast<std::size_t>(fromVersion); k < steps.size(); ++k) {
    db.Exec(steps[k]());
  }
}

std::string RollupValueColumns() {
  std::string columns;
  for (std::string_view column : kValueColumns) {
    for (const char* part : {"_min", "_max", "_sum"}) {
      if (!columns.empty()) columns += ", ";
      columns += column;
      columns += part;
    }
  }
  return columns;
}

}  // namespace vornel::history
