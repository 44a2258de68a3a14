// Feeds arbitrary text to the broker URL parser of --mqtt. An accepted URL names a host
// and a port other than 0, and its description reads back as the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "publish/broker_url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vornel::publish;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedBrokerUrl parsed = ParseBrokerUrl(text);
  if (!parsed.error.empty()) return 0;
  const BrokerAddress& a = parsed.address;
  Require(!a.host.empty() && a.port != 0);
  const std::string again = (a.tls ? "mqtts://" : "mqtt://") + DescribeBroker(a);
  const ParsedBrokerUrl reread = ParseBrokerUrl(again);
  Require(reread.error.empty());
  Require(reread.address.host == a.host && reread.address.port == a.port &&
          reread.address.tls == a.tls);
  return 0;
}
