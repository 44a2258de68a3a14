// What a pack's energy counter added while a session was recorded: charge and energy each
// way, and the time it bridged or could not. Stored per session as the count grows, so
// that a later run goes on from exactly what an earlier one counted and published.
#pragma once

#include <cstdint>

namespace vornel::history {

struct SessionEnergy {
  double chargeAh = 0;
  double dischargeAh = 0;
  double chargeWh = 0;
  double dischargeWh = 0;
  int64_t measuredMs = 0;
  int64_t unmeasuredMs = 0;

  bool IsZero() const {
    return chargeAh == 0 && dischargeAh == 0 && chargeWh == 0 && dischargeWh == 0 &&
           measuredMs == 0 && unmeasuredMs == 0;
  }
  SessionEnergy& operator+=(const SessionEnergy& o) {
    chargeAh += o.chargeAh;
    dischargeAh += o.dischargeAh;
    chargeWh += o.chargeWh;
    dischargeWh += o.dischargeWh;
    measuredMs += o.measuredMs;
    unmeasuredMs += o.unmeasuredMs;
    return *this;
  }
};

}  // namespace vornel::history
