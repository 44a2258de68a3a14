// Charge and energy through a pack each way, and the time counted or not: the energy
// counter's totals, and what it added while a session was recorded (stored per session as
// the count grows, so that a later run goes on from exactly what an earlier one counted).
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

  double NetAh() const { return chargeAh - dischargeAh; }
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
  friend SessionEnergy operator-(SessionEnergy a, const SessionEnergy& b) {
    a.chargeAh -= b.chargeAh;
    a.dischargeAh -= b.dischargeAh;
    a.chargeWh -= b.chargeWh;
    a.dischargeWh -= b.dischargeWh;
    a.measuredMs -= b.measuredMs;
    a.unmeasuredMs -= b.unmeasuredMs;
    return a;
  }
};

}  // namespace vornel::history
