// What the energy counter added while a session was recorded (stored per session as the
// count grows, so that a later run goes on from exactly what an earlier one counted).
#pragma once

#include "energy/energy_totals.h"

namespace vornel::history {

using SessionEnergy = energy::EnergyTotals;

}  // namespace vornel::history
