// Charge and energy through a pack each way, and the time counted or not: what the energy
// counter adds up, what a recorded session stores, and what every outlet shows.
//
// A plain type of the base folder, beside the pack's values: the records, the history and
// every outlet carry it without linking the counter (energy/), which counts it.
#pragma once

#include <cstdint>

namespace vornel::energy {

// Charge in Ah (what went in, what the pack gave), energy in Wh, and the time bridged by
// the trapezoids (measuredMs) or lost to gaps over the limit (unmeasuredMs).
struct EnergyTotals {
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
  EnergyTotals& operator+=(const EnergyTotals& o) {
    chargeAh += o.chargeAh;
    dischargeAh += o.dischargeAh;
    chargeWh += o.chargeWh;
    dischargeWh += o.dischargeWh;
    measuredMs += o.measuredMs;
    unmeasuredMs += o.unmeasuredMs;
    return *this;
  }
  friend EnergyTotals operator-(EnergyTotals a, const EnergyTotals& b) {
    a.chargeAh -= b.chargeAh;
    a.dischargeAh -= b.dischargeAh;
    a.chargeWh -= b.chargeWh;
    a.dischargeWh -= b.dischargeWh;
    a.measuredMs -= b.measuredMs;
    a.unmeasuredMs -= b.unmeasuredMs;
    return a;
  }
};

// The totals' keys in every JSON written: the MQTT state (read by the Home Assistant
// templates already in users' installations), JSON lines and the session report.
inline constexpr const char* kChargeAhKey = "chargedAh";
inline constexpr const char* kDischargeAhKey = "dischargedAh";
inline constexpr const char* kChargeWhKey = "chargedWh";
inline constexpr const char* kDischargeWhKey = "dischargedWh";

}  // namespace vornel::energy
