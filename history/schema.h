// The tables of a history file and the steps that bring an older file forward.
#pragma once

#include <cstdint>
#include <string>

#include "history/sqlite_db.h"

namespace vornel::history {

// PRAGMA application_id of our files ("VRNL"): tells a fresh file from another program's.
inline constexpr int32_t kApplicationId = 0x56524E4C;

// Runs every step above `fromVersion` up to the current one; the caller holds a write
// transaction and sets user_version afterwards.
void MigrateSchema(Connection& db, int fromVersion);

// "voltage_min, voltage_max, voltage_sum, current_min, ..." for the roll-up tables.
std::string RollupValueColumns();

}  // namespace vornel::history
