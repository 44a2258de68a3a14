#include "monitor/web_outlets.h"

namespace vornel {

void ConnectOutlets(web::WebSink& web, const std::unique_ptr<MqttSink>& mqtt,
                    const std::unique_ptr<HistorySink>& history, const EnergySink& energy) {
  web.outletCounters = [&mqtt, &history] {
    web::OutletCounters counters;
    if (mqtt) {
      const publish::PublisherStats stats = mqtt->stats();
      counters.mqttSent = stats.sent;
      counters.mqttDropped = stats.dropped;
    }
    if (history) {
      const history::RecorderStats stats = history->stats();
      counters.samplesRecorded = stats.committedSamples;
      counters.samplesDropped = stats.dropped;
    }
    return counters;
  };
  web.packEnergy = [&energy](uint8_t id) {
    const energy::EnergyTotals t = energy.totals(id);
    return web::PackEnergy{t.chargeAh, t.dischargeAh, t.chargeWh, t.dischargeWh};
  };
}

}  // namespace vornel
